// Videos that play inline in a tile (a message, an album, the gallery) play only while hovered:
// tiles mark such videos with data-inline-video.
const playingInline = () =>
  [...document.querySelectorAll('video[data-inline-video]')].filter((video) => !video.paused);

export function pauseAllInlineVideos() {
  playingInline().forEach((video) => video.pause());
}

export function pauseStrayInlineVideos() {
  playingInline()
    .filter((video) => !video.matches(':hover'))
    .forEach((video) => video.pause());
}
