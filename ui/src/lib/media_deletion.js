// Deleting one's own photo or video removes it for everyone in the conversation, so every place
// that offers it (the group screen's "Borrar", the viewer's "Eliminar") asks this question first,
// in the page's own dialog.
export const DELETE_FOR_EVERYONE = '¿Eliminar esta foto o vídeo de la conversación para todos?';
