// Phone host: the page runs inside the Android host. Phone layout: a phone host, or forced with
// ?mobile=1 or the stored "cvForceMobile" = "1".
export const isPhoneHost = () => /android/i.test(navigator.userAgent);

export function isPhoneLayout() {
  let forced = null;
  try {
    forced = localStorage.getItem('cvForceMobile');
  } catch {
    // No storage: only the host and the query decide.
  }
  return isPhoneHost() || new URLSearchParams(location.search).get('mobile') === '1' || forced === '1';
}
