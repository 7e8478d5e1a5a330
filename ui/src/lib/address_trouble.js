// What the page says when its address cannot call its program (bridge.js onAddressTrouble), in
// place of screens it cannot fill: why, and that the address the program printed opens it.
// `why`: 'missing' (no key), 'wrong' (the program there proves another key), 'host' (the page is
// not at 127.0.0.1); `port`: the page's port, as the address the program printed names it.

/** The address the program prints, with its key left out. */
export const printedAddress = (port) => `Interfaz: http://127.0.0.1:${port}/#key=…`;

/** {title, text} the page shows for `why`; null for none. */
export function addressTroubleText(why, port) {
  const opens = `Ábrela tal como la escribe el programa al arrancar: «${printedAddress(port)}», con todo lo que sigue a «#key=».`;
  if (why === 'missing') {
    return { title: 'A esta dirección le falta su clave', text: `Sin ella, esta página no puede llamar al programa. ${opens}` };
  }
  if (why === 'wrong') {
    return {
      title: 'La clave de esta dirección no es la del programa',
      text: `El programa que atiende aquí tiene otra (esta puede ser de un arranque anterior, o le falta algún carácter), y con ella esta página no puede llamarlo. ${opens}`,
    };
  }
  if (why === 'host') {
    return {
      title: 'Esta no es la dirección que escribe el programa',
      text: `El programa atiende a su página en 127.0.0.1, no con otro nombre del equipo como «localhost», y desde aquí esta página no puede llamarlo. ${opens}`,
    };
  }
  return null;
}
