// The content-security policy the page is served under. The page's inline theme script and boot
// style are allowed by their SHA-256 hashes, taken from the built page itself, so nothing else
// inline can run. Media and thumbnails come from the node's own loopback HTTP server, on a port
// chosen at run time.
import { createHash } from 'node:crypto';

const LOOPBACK_ANY_PORT = 'http://127.0.0.1:*';

const inlineBodies = (html, pattern) => [...html.matchAll(pattern)].map((match) => match[1]);
const hashSource = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;

export function inlineScripts(html) {
  return inlineBodies(html, /<script\b(?![^>]*\bsrc=)[^>]*>([\s\S]*?)<\/script>/gi);
}

export function inlineStyles(html) {
  return inlineBodies(html, /<style\b[^>]*>([\s\S]*?)<\/style>/gi);
}

export function contentSecurityPolicy(indexHtml) {
  const scriptHashes = inlineScripts(indexHtml).map(hashSource);
  const styleHashes = inlineStyles(indexHtml).map(hashSource);
  const directives = [
    ['default-src', "'self'"],
    ['script-src', "'self'", ...scriptHashes],
    ['style-src', "'self'", "'unsafe-inline'", ...styleHashes],
    ['connect-src', "'self'", 'ipc:', 'http://ipc.localhost', LOOPBACK_ANY_PORT],
    ['img-src', "'self'", 'data:', 'blob:', LOOPBACK_ANY_PORT],
    ['media-src', "'self'", 'blob:', LOOPBACK_ANY_PORT],
    ['font-src', "'self'", 'data:'],
    ['worker-src', "'self'", 'blob:'],
    ['frame-src', "'none'"],
    ['object-src', "'none'"],
    ['base-uri', "'none'"],
  ];
  return directives.map((sources) => sources.join(' ')).join('; ');
}
