// A folder's files, walked by hand: Debian 12's Node (18) lists a folder recursively by opening
// every entry that is not a plain file as a folder, and the programs' data roots hold a socket.
import { readdirSync } from 'node:fs';
import { join } from 'node:path';

/// The regular files under `root` as paths relative to it ("logs/corvetail.log"); none when
/// `root` does not exist.
export function filesUnder(root) {
  const found = [];
  const walk = (relative) => {
    let entries;
    try {
      entries = readdirSync(join(root, relative), { withFileTypes: true });
    } catch (error) {
      if (error.code === 'ENOENT' && relative === '') return;
      throw error;
    }
    for (const entry of entries) {
      const path = relative ? `${relative}/${entry.name}` : entry.name;
      if (entry.isDirectory()) walk(path);
      else if (entry.isFile()) found.push(path);
    }
  };
  walk('');
  return found;
}
