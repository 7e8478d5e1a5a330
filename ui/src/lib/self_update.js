// The signed self-update through the shell: check, download with progress, install, restart.
// Each stage that fails ends the run with the reason the prompt explains.
import { invoke, listen } from './bridge.js';

export const UPDATE_REASONS = ['not-available', 'check-failed', 'download-failed', 'signature-invalid', 'install-failed'];

/** Percentage shown while downloading: none without a total, at most 99 until it is installed. */
export function downloadPercent(received, total) {
  if (!(total > 0)) return null;
  return Math.min(99, Math.floor((received / total) * 100));
}

class UpdateFailure extends Error {
  constructor(reason) {
    super(reason);
    this.reason = reason;
  }
}

async function stage(reason, call) {
  try {
    return await call();
  } catch {
    throw new UpdateFailure(reason);
  }
}

/** Runs the update; onPhase gets "checking", "downloading" (with a percentage or null), "installing". */
export async function runSelfUpdate(onPhase) {
  try {
    onPhase('checking', null);
    const found = await stage('check-failed', () => invoke('plugin:updater:check'));
    if (!found?.available) throw new UpdateFailure('not-available');

    onPhase('downloading', null);
    let total = 0;
    let received = 0;
    let finished = false;
    const stopListening = await listen('plugin:updater:progress', (progress) => {
      if (progress?.event === 'Started') total = progress.content_length ?? 0;
      else if (progress?.event === 'Progress') {
        received += progress.chunk_length ?? 0;
        onPhase('downloading', downloadPercent(received, total));
      } else if (progress?.event === 'Finished') finished = true;
    });
    try {
      await invoke('plugin:updater:download');
    } catch {
      throw new UpdateFailure(finished ? 'signature-invalid' : 'download-failed');
    } finally {
      stopListening();
    }

    onPhase('installing', null);
    await stage('install-failed', () => invoke('plugin:updater:install'));
    await invoke('plugin:process:restart');
    return null;
  } catch (error) {
    return error instanceof UpdateFailure ? error.reason : 'download-failed';
  }
}
