// The room a photo's or video's tile keeps for its picture from its first drawing: the proportions
// its message carries, with the longer side at the side of the thumbnail the tile shows. Pictures
// arrive one by one as a list opens, some never (a thumbnail that fails is replaced by a word);
// a tile that took the size of whatever it showed would move the list, and what is under the
// pointer, each time one came.

/** The longer side of the small and the large thumbnail the program serves, in CSS pixels. */
export const TILE_SIDE = 200;
export const LARGE_TILE_SIDE = 500;

// A message that carries no size (sent before sizes travelled, or a video whose frames were not
// read) takes the shape of most photos; a shape past 3:1 either way is kept at 3:1, so that a
// panorama still has a height to press and a strip a width, its picture fitted inside.
const UNKNOWN = { width: 4, height: 3 };
const WIDEST = 3;

/**
 * `{ width, ratio }`: the tile's width in pixels (at most its place's, which CSS sees to) and its
 * width over its height, from the message's `media_width` and `media_height`.
 */
export function tileRoom(message, { large = false } = {}) {
  const known = message.media_width > 0 && message.media_height > 0;
  const { width, height } = known ? { width: message.media_width, height: message.media_height } : UNKNOWN;
  const ratio = Math.min(WIDEST, Math.max(1 / WIDEST, width / height));
  const side = large ? LARGE_TILE_SIDE : TILE_SIDE;
  return { width: Math.round(ratio >= 1 ? side : side * ratio), ratio };
}
