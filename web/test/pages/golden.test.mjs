// General and the welcome step drawn with the embedded faces, against the
// committed pictures: at most 0.5 % of the pixels may differ by more than 24
// in a channel (anti-aliasing of text and curves varies a little between
// builds of the browser). QUOREL_UPDATE_GOLDEN=1 writes the pictures anew.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launch, openPage, PREFS, serve } from './harness.mjs';
import { decodePng, differingShare } from './png.mjs';

const GOLDEN = fileURLToPath(new URL('golden/', import.meta.url));
const HELD = { ...PREFS, theme: 'auto', fireflies: true, cloudShadows: true, launchAtLogin: false, pauseMode: 'covered' };

let server;
let browser;
before(async () => {
  server = await serve();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function compare(name, hash, ready) {
  const { page, context, errors } = await openPage(browser, `${server.origin}/settings.html${hash}`, {
    answers: { get_prefs: HELD },
    reducedMotion: 'reduce',
  });
  await page.locator(ready).first().waitFor();
  await page.evaluate(() => document.fonts.ready);
  await page.waitForFunction(() => [...document.images].every((image) => image.complete));
  const shot = await page.screenshot({ animations: 'disabled', caret: 'hide' });
  const file = `${GOLDEN}${name}.png`;
  if (process.env.QUOREL_UPDATE_GOLDEN === '1') {
    mkdirSync(GOLDEN, { recursive: true });
    writeFileSync(file, shot);
  }
  assert.ok(existsSync(file), `no picture ${name}.png (QUOREL_UPDATE_GOLDEN=1 writes it)`);
  const share = differingShare(decodePng(shot), decodePng(readFileSync(file)), 24);
  assert.ok(share <= 0.005, `${name}: ${(share * 100).toFixed(2)} % of the pixels differ`);
  assert.deepEqual(errors, []);
  await context.close();
}

test('GeneralMatchesItsPicture', () => compare('general', '#general', '.theme-tile'));
test('WelcomeStepMatchesItsPicture', () => compare('welcome', '#onboarding', '.welcome-picture'));
