// A name somebody else picked, set inside one of the page's own sentences: between the first
// strong isolate and its closing mark (U+2068 … U+2069), the text form of <bdi>, so that a name
// written right to left, or one that opens a direction of its own, reorders only itself and
// never the words around it.
export const isolated = (name) => `\u2068${name}\u2069`;
