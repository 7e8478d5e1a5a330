// The boot animation: the diamond mark breathing on a canvas over the boot layer.
export function startSplash(host) {
  const canvas = document.createElement('canvas');
  canvas.className = 'splash';
  const context = canvas.getContext('2d');
  if (!context) throw new Error('sin contexto 2d');
  host.appendChild(canvas);
  let frame = 0;
  const draw = (time) => {
    const size = Math.min(window.innerWidth, window.innerHeight);
    canvas.width = window.innerWidth;
    canvas.height = window.innerHeight;
    const radius = size * (0.12 + 0.015 * Math.sin(time / 320));
    const cx = canvas.width / 2;
    const cy = canvas.height / 2;
    context.clearRect(0, 0, canvas.width, canvas.height);
    context.strokeStyle = 'rgba(124, 92, 255, 0.6)';
    context.lineWidth = 2;
    context.beginPath();
    context.moveTo(cx, cy - radius);
    context.lineTo(cx + radius, cy);
    context.lineTo(cx, cy + radius);
    context.lineTo(cx - radius, cy);
    context.closePath();
    context.stroke();
    frame = requestAnimationFrame(draw);
  };
  frame = requestAnimationFrame(draw);
  return { stop: () => cancelAnimationFrame(frame) };
}
