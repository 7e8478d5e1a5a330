// What the page says when its program does not take it (bridge.js onAddressTrouble), in place of
// screens it cannot fill: why, and that the address the program writes opens it. `why`: 'missing'
// (no key, and no credential of this browser the program knows), 'wrong' (the program there proves
// another key), 'taken' (another page took this start first), 'left' (what answers does not know
// this page), 'host' (the page is not at 127.0.0.1); `port`: the page's port, which names the
// forwarding file the program writes (app/shell/browser/page_file.hpp).

/** The line the program writes at its start, the folder left out. */
export const printedAddress = (port) => `Interfaz: file://…/page-${port}.html`;

/** {title, text} the page shows for `why`; null for none. */
export function addressTroubleText(why, port) {
  const opens = `Abre la dirección que escribe el programa al arrancar, «${printedAddress(port)}»: lleva a esta página con su clave.`;
  if (why === 'missing') {
    return {
      title: 'A esta dirección le falta su clave',
      text: `Sin ella, y sin haber abierto antes el programa en este navegador, esta página no puede llamarlo. ${opens}`,
    };
  }
  if (why === 'wrong') {
    return {
      title: 'La clave de esta dirección no es la del programa',
      text: `El programa que atiende aquí tiene otra (esta puede ser de un arranque anterior, o le falta algún carácter), y con ella esta página no puede llamarlo. ${opens}`,
    };
  }
  if (why === 'taken') {
    return {
      title: 'Otra página tomó ya este arranque del programa',
      text: 'Esta dirección abrió ya el programa en otra página: otro navegador, o alguien más que la vio. Si fue otro navegador tuyo, sigue en él. Si no, cierra el programa y vuelve a abrirlo: la dirección que escriba entonces abrirá solo tu página, y la otra no lo seguirá.',
    };
  }
  if (why === 'left') {
    return {
      title: 'Esta página ya no sigue al programa',
      text: `Lo que atiende aquí no reconoce a esta página: el programa volvió a arrancar después de abrirse en otra página (otro navegador, o alguien más que vio su dirección), o quien atiende es otro programa. ${opens}`,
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
