// Gives the page its table of command names, read from the one list the dispatcher is generated
// from, so the page can never call a name the program does not route.
import { readFileSync } from 'node:fs';

const MODULE_ID = 'virtual:command-table';
const RESOLVED_ID = '\0' + MODULE_ID;

/** Reads the list: one command a line, "<subsystem> <name> <argument keys...>"; "#" starts a comment. */
export function readCommandNames(listPath) {
  const table = {};
  readFileSync(listPath, 'utf8').split('\n').forEach((raw, index) => {
    const line = raw.replace(/#.*/, '').trim();
    if (!line) return;
    const [subsystem, name, ...keys] = line.split(/\s+/);
    if (!/^\d+$/.test(subsystem) || !/^[a-z][a-z0-9_]*$/.test(name ?? '')) {
      throw new Error(`${listPath}:${index + 1}: not "<subsystem> <name> <keys...>": ${raw}`);
    }
    if (name in table) throw new Error(`${listPath}:${index + 1}: ${name} listed twice`);
    table[name] = keys;
  });
  return table;
}

export function commandTablePlugin(listPath) {
  return {
    name: 'corvetail-command-table',
    resolveId(id) {
      return id === MODULE_ID ? RESOLVED_ID : null;
    },
    load(id) {
      if (id !== RESOLVED_ID) return null;
      this.addWatchFile(listPath);
      const table = readCommandNames(listPath);
      return `export const COMMAND_KEYS = Object.freeze(${JSON.stringify(table)});\n`;
    },
  };
}
