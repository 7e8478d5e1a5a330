// Reading a QR code in the page with jsQR: from a picture the user chose, and from the camera's
// frames, of which the centre square is read, scaled down, both as it is and inverted.
import jsQR from 'jsqr';

// A camera frame's centre square is read at most this big; pictures are read up to the larger size.
const FRAME_SIDE = 480;
const IMAGE_SIDE = 1600;

function readCanvas(source, sx, sy, sw, sh, side) {
  const scale = Math.min(1, side / Math.max(sw, sh));
  const width = Math.max(1, Math.round(sw * scale));
  const height = Math.max(1, Math.round(sh * scale));
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const drawing = canvas.getContext('2d', { willReadFrequently: true });
  drawing.drawImage(source, sx, sy, sw, sh, 0, 0, width, height);
  const { data } = drawing.getImageData(0, 0, width, height);
  try {
    return jsQR(data, width, height, { inversionAttempts: 'attemptBoth' })?.data ?? null;
  } catch (error) {
    // jsQR can trip over pictures with no code at all (a few pixels): that is no code.
    console.warn('[CHATS] jsQR:', error);
    return null;
  }
}

/** What the code in a picture holds: {text}, {none} when it holds no code, {unreadable} when it is no picture. */
export async function readCodeInImage(file) {
  let bitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    return { unreadable: true };
  }
  try {
    const text = readCanvas(bitmap, 0, 0, bitmap.width, bitmap.height, IMAGE_SIDE);
    return text === null ? { none: true } : { text };
  } finally {
    bitmap.close();
  }
}

/** The code in the centre square of a playing video's frame, or null. */
export function readCodeInFrame(video) {
  const { videoWidth: width, videoHeight: height } = video;
  if (width === 0 || height === 0) return null;
  const side = Math.min(width, height);
  return readCanvas(video, (width - side) / 2, (height - side) / 2, side, side, FRAME_SIDE);
}

/** The rear camera at about 1280×720; rejects where the page may not use it. */
export function openRearCamera() {
  if (!navigator.mediaDevices?.getUserMedia) return Promise.reject(new Error('sin cámara en esta ventana'));
  return navigator.mediaDevices.getUserMedia({ audio: false, video: { facingMode: 'environment', width: { ideal: 1280 }, height: { ideal: 720 } } });
}
