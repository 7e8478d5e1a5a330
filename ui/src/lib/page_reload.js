// Loading the page again to meet a new start of the program: several roads lead there (a restart
// asked for, a heartbeat of another start), and the page goes once.
let reloading = false;

export function reloadPage() {
  if (reloading) return;
  reloading = true;
  location.reload();
}
