// Media addresses on the program's local media server, and the thumbnail an item shows.

function withBust(address, bust) {
  return bust ? `${address}?v=${bust}` : address;
}

export function mediaAddresses(base, bust = 0) {
  const known = typeof base === 'string' && base !== '';
  const at = (path) => (known ? withBust(`${base}${path}`, bust) : '');
  return {
    media: (id) => at(`/media/${id}`),
    thumb: (id) => at(`/thumb/${id}`),
    thumbHq: (id) => at(`/thumb_hq/${id}`),
    hls: (id) => (known ? `${base}/hls/${id}/playlist.m3u8` : ''),
  };
}

/**
 * The thumbnail address of an item, first rule that applies: its inline thumbnail; its own
 * thumbnail when the object is on disk; with a separate thumbnail object, its own thumbnail when
 * that is derived locally, else the thumbnail object itself; otherwise its own thumbnail. `bust`
 * is the media's counter, `thumbBust` the thumbnail object's: each address changes with the
 * object it is read from, so a picture that could not load is asked again once that arrives.
 */
export function thumbnailAddress(item, { base, bust = 0, thumbBust = 0, large = false, onDisk = false, derivedLocally = false }) {
  if (item.thumb_data_b64) return `data:image/jpeg;base64,${item.thumb_data_b64}`;
  const at = mediaAddresses(base, bust);
  const own = large ? at.thumbHq(item.media_cid) : at.thumb(item.media_cid);
  if (onDisk || item.media_on_disk) return own;
  if (item.thumb_cid) return derivedLocally ? own : mediaAddresses(base, thumbBust).media(item.thumb_cid);
  return own;
}
