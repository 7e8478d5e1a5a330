#!/usr/bin/env node
// HLS segments parked while their holder is away come back when he does, between three real programs
// in browser mode: Ana (A) and Carla (C) on this side of the LAN, Beto (B) in a network namespace of
// his own on the other side, the link held by tc's token bucket, each with a headless Chromium. Made
// here by ffmpeg: a video of about 24 MB.
//  1. With the link held to 4 Mbit/s, B sends the video while A has the group open: her program
//     fetches it by itself, with its HLS segments. Once some MB of it are here, B's program quits.
//  2. C, who never met B, starts and joins the group. A's program asks her too for the segments it
//     asks of B: she lacks them and a search finds nobody, so within 60 s some are parked, each
//     waiting for B, as A's log says (those parked by the time the first is are followed below).
//  3. B's program starts again, his link at 16 Mbit/s: it is not his first connection in A's run,
//     yet within 5 s of his program being up A's log lifts the park of every one of those segments
//     for him and queues it again, and within 60 s each is whole on A's disk.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and the programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { fail } from './harness.mjs';
import { holdLink, makeVideo, pause, piecesHeld, shown, videoBytes } from './download_steps.mjs';
import { ask, farPlace, sendThroughAdjuntar } from './media_steps.mjs';
import { cidOf } from './storage_steps.mjs';
import { createGroup, joinWith, logOf, onboard, onboardBoth, runPrograms, startAgain, startNode, stopKeepingData } from './two_nodes.mjs';

const GROUP_NAME = 'Cine';
const NAMESPACE = `cvt-${process.pid}-b`;
const DELIVERY_MS = 60000;
const BEFORE_AWAY_BYTES = 4 << 20;
const PARKED_MS = 60000;
const LIFTED_MS = 5000;
const WHOLE_MS = 60000;
const SAMPLE_MS = 250;

// The segments of `segments` A's log says were parked waiting for `holder` (log lines name both short).
const parkedFor = (dataDir, segments, holder) => {
  const named = [...logOf(dataDir).matchAll(/\[MEDIA-SWARM\] ([0-9a-f]{16}) aparcado \([^\n]*espera a ([^\n]*)/g)];
  const prefixes = new Set(named.filter(([, , holders]) => holders.split(', ').includes(holder)).map(([, prefix]) => prefix));
  return segments.filter((segment) => prefixes.has(segment.slice(0, 16)));
};
// The segments of `segments` A's log says were lifted and queued again because `holder` came back.
const liftedFor = (dataDir, segments, holder) => {
  const lifted = new Set([...logOf(dataDir).matchAll(new RegExp(`\\[FUENTES\\] ([0-9a-f]{16}) aparcado levantado: vuelve ${holder}`, 'g'))].map(([, prefix]) => prefix));
  return segments.filter((segment) => lifted.has(segment.slice(0, 16)));
};

runPrograms('hls-segments-back', ['ffmpeg', 'ip', 'tc'], async (programs) => {
  const { puppeteer, chromium, nodes, problems, atEnd } = programs;
  const fixtures = mkdtempSync(join(tmpdir(), 'corvetail-hls-segments-back-'));
  atEnd.push(() => rmSync(fixtures, { recursive: true, force: true }));
  const file = makeVideo(fixtures, 'estreno.mp4', 24, 20);
  const far = farPlace(programs, NAMESPACE, '4mbit');
  const a = await startNode('A', puppeteer, chromium, nodes, problems);
  const b = await startNode('B', puppeteer, chromium, nodes, problems, far);
  await onboardBoth(a, b);
  const invitation = await createGroup(a.page, GROUP_NAME);
  await joinWith(b.page, invitation);
  const beto = (await ask(b.page, 'get_node_info'))?.peer_id?.slice(-8);
  if (!beto) fail("B's program names no peer id of its own");

  // 1. The video, fetched by itself, and B gone.
  await sendThroughAdjuntar(b.page, [file], () => {});
  const groupId = (await ask(a.page, 'list_groups'))?.find((group) => group.name === GROUP_NAME)?.id;
  const cid = await cidOf(a.page, GROUP_NAME, basename(file));
  const message = (await ask(a.page, 'get_messages', { groupId, limit: 100 }))?.find((stored) => stored.media_cid === cid);
  const segments = [message?.hls_init_cid, ...(message?.hls_segment_cids ?? [])].filter(Boolean);
  if (segments.length < 2) fail(`A's message of the video names no HLS segments: ${JSON.stringify(message)}`);
  const held = () => `${shown(videoBytes(a.dataDir, message))} (${piecesHeld(a.dataDir, segments)}/${segments.length} segments)`;
  const sentAt = Date.now();
  while (videoBytes(a.dataDir, message).file < BEFORE_AWAY_BYTES) {
    if (Date.now() - sentAt > DELIVERY_MS) fail(`${DELIVERY_MS / 1000} s after B sent the video A's disk holds ${held()}`);
    await pause(SAMPLE_MS);
  }
  console.log(`A's disk holds ${held()}; B's program quits`);
  await stopKeepingData(nodes, [b]);

  // 2. C, who lacks them, in the group: segments parked waiting for B.
  const c = await startNode('C', puppeteer, chromium, nodes, problems);
  await onboard(c, 'Carla');
  await joinWith(c.page, invitation);
  const joinedAt = Date.now();
  let parked = [];
  while ((parked = parkedFor(a.dataDir, segments, beto)).length === 0) {
    if (Date.now() - joinedAt > PARKED_MS) fail(`${PARKED_MS / 1000} s after C joined, A's log parks none of the video's segments waiting for B; her disk holds ${held()}`);
    await pause(SAMPLE_MS);
  }
  console.log(`${Date.now() - joinedAt} ms after C joined, ${parked.length} of the ${segments.length} segments wait parked for B; A's disk holds ${held()}`);

  // 3. B back: every one lifted for him at once, and whole soon after.
  holdLink(NAMESPACE, '16mbit');
  await startAgain(b, puppeteer, chromium, nodes);
  const upAt = Date.now();
  const whole = new Map();
  let liftedAt = null;
  for (;;) {
    const since = Date.now() - upAt;
    if (liftedAt === null && liftedFor(a.dataDir, parked, beto).length === parked.length) liftedAt = since;
    for (const segment of parked) if (!whole.has(segment) && piecesHeld(a.dataDir, [segment]) === 1) whole.set(segment, since);
    if (liftedAt === null && since > LIFTED_MS) {
      fail(`${LIFTED_MS / 1000} s after B's program was up again A's log lifted ${liftedFor(a.dataDir, parked, beto).length} of the ${parked.length} segments parked for him`);
    }
    if (whole.size === parked.length) break;
    if (since > WHOLE_MS) fail(`${WHOLE_MS / 1000} s after B's program was up again ${whole.size} of the ${parked.length} segments parked for him are whole on A's disk, which holds ${held()}`);
    await pause(SAMPLE_MS);
  }
  const times = [...whole.values()].sort((x, y) => x - y);
  console.log(`all ${parked.length} parked segments lifted ${(liftedAt / 1000).toFixed(1)} s after B's program was up, whole from ${(times[0] / 1000).toFixed(1)} s to ${(times.at(-1) / 1000).toFixed(1)} s; A's disk holds ${held()}`);
});
