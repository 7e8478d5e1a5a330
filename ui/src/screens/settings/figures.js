// Loading one figure of Ajustes: the command's answer, or the refusal to show in its place. `call`
// is the road it takes: invoke, or regularCall for a figure the page asks again by itself.
import { invoke } from '../../lib/bridge.js';

export async function figure(command, args = {}, call = invoke) {
  try {
    return { value: await call(command, args), error: '' };
  } catch (error) {
    return { value: null, error: String(error) };
  }
}
