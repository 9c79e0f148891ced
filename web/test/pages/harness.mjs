// Serves the built pages on the loopback and drives them in Debian's
// Chromium through playwright-core, with a fake application on the other
// side of the bridge. Nothing is downloaded: the browser is the system's.
import { existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

// The built pages: the build tree's when the tests run under CTest.
export const DIST = process.env.QUOREL_PAGES_DIST ?? fileURLToPath(new URL('../../dist/', import.meta.url));

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
  '.webm': 'video/webm',
};

export function chromiumPath() {
  const path = process.env.QUOREL_CHROMIUM ?? '/usr/bin/chromium';
  if (!existsSync(path)) throw new Error(`no Chromium at ${path} (install the chromium package)`);
  return path;
}

// The policy the application's web view serves its pages under.
const POLICY = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data:",
  "font-src 'self' data:",
  "media-src 'self'",
  "object-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
  "frame-src 'none'",
].join('; ');

/** Serves dist/ on 127.0.0.1; `rewrite(path, body)` may change a file on the way. */
export async function serve(rewrite = (_path, body) => body) {
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    const file = join(DIST, path === '/' ? 'settings.html' : path);
    if (!file.startsWith(DIST) || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {
      'content-type': TYPES[extname(file)] ?? 'application/octet-stream',
      'content-security-policy': POLICY,
    });
    response.end(rewrite(path, readFileSync(file)));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

export function launch() {
  const args = ['--headless=new', '--disable-gpu', '--font-render-hinting=none'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: chromiumPath(), args });
}

// The application's side of the bridge inside the page: answers every call
// from `answers` (a value, or {error}) and records it; window.__fake.emit
// sends an event.
function fakeApplication(answers) {
  const calls = [];
  const reply = (message) => setTimeout(() => window.__quorel_receive(message), 0);
  document.addEventListener('quorel:invoke', (event) => {
    const { cmd, args, id } = JSON.parse(event.detail);
    calls.push({ cmd, args });
    const answer = Object.hasOwn(answers, cmd) ? answers[cmd] : null;
    if (answer && typeof answer === 'object' && 'error' in answer) reply({ kind: 'reply', id, ok: false, error: answer.error });
    else reply({ kind: 'reply', id, ok: true, value: answer });
  });
  window.__fake = {
    calls,
    emit: (event, payload) => window.__quorel_receive({ kind: 'event', event, payload }),
  };
}

export const PREFS = { paused: false, rain: false, plantAmount: 0.5, pondScene: 'Koi Pond' };

export const DEFAULT_ANSWERS = {
  get_prefs: PREFS,
  get_distribution: 'direct',
  get_update: { ready: null },
  get_scene_file: { id: 'koi-pond', scene: null, error: 'not loaded' },
  'framework:version': '1.1.1',
};

/** A fresh page with the fake application; `answers` replace the defaults. */
export async function openPage(browser, url, { answers = {}, reducedMotion = 'no-preference' } = {}) {
  const context = await browser.newContext({ viewport: { width: 800, height: 600 }, reducedMotion });
  const page = await context.newPage();
  await page.addInitScript(fakeApplication, { ...DEFAULT_ANSWERS, ...answers });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  await page.goto(url);
  return { page, context, errors };
}

export const calls = (page) => page.evaluate(() => window.__fake.calls);
