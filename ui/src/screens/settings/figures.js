// Loading one figure of Ajustes: the command's answer, or the refusal to show in its place.
import { invoke } from '../../lib/bridge.js';

export async function figure(command, args = {}) {
  try {
    return { value: await invoke(command, args), error: '' };
  } catch (error) {
    return { value: null, error: String(error) };
  }
}
