// The sections and the onboarding page, built, in headless Chromium.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { calls, launch, openPage, PREFS, serve } from './harness.mjs';
import { decodePng } from './png.mjs';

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

const HELD = {
  ...PREFS,
  theme: 'auto',
  fireflies: true,
  pondScene: 'koi-pond',
  plantLayout: 0,
  detail: 'pixel',
  displayMode: 'span',
  hiddenDisplays: [],
  pauseMode: 'covered',
  launchAtLogin: false,
};

const ANSWERS = {
  get_prefs: HELD,
  list_scenes: [
    { id: 'koi-pond', name: 'Koi Pond', description: 'The pond.' },
    { id: 'my-own', name: 'Mine', description: 'Home-made.' },
  ],
  get_displays: [
    { id: 'a', name: 'Built-in', main: true, x: 0, y: 0, width: 1512, height: 982 },
    { id: 'b', name: 'Big', main: false, x: 1512, y: 0, width: 2560, height: 1440 },
  ],
};

const FOREIGN = [/\bMac\b/, /Finder/, /menu bar/i, /App Store/, /⌘/, /⌥/];

async function assertPicturesLoad(page) {
  await page.waitForFunction(() => [...document.images].every((image) => image.complete));
  const broken = await page.evaluate(() =>
    [...document.images].filter((image) => image.naturalWidth === 0).map((image) => image.src),
  );
  assert.deepEqual(broken, []);
}

describe('Sections', () => {
  for (const [hash, title, text] of [
    ['#general', 'General', 'Sync with time'],
    ['#scenes', 'Scenes', 'Every scene follows your theme, from dawn to night.'],
    ['#life', 'Koi & visitors', 'Drop a temari ball'],
    ['#waves', 'Waves', 'Calm between gusts'],
    ['#display', 'Resolution', 'Anything finer than Retro uses more of the GPU.'],
    ['#displays', 'Displays', 'Displays without a pond keep their own wallpaper.'],
    ['#performance', 'Power & screensaver', 'Open Screen Saver Settings'],
    ['#updates', 'Updates', 'Version 1.0.3'],
    ['#about', 'About', 'Made with care, one koi at a time.'],
  ]) {
    test(`${title} Draws Its Rows`, async () => {
      const { page, context, errors } = await openPage(browser, `${server.origin}/settings.html${hash}`, {
        answers: ANSWERS,
      });
      await page.getByText(text, { exact: true }).first().waitFor();
      assert.equal(await page.locator('.page-title').textContent(), title);
      await assertPicturesLoad(page);
      const body = await page.evaluate(() => document.body.innerText);
      for (const word of FOREIGN) assert.doesNotMatch(body, word);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  test('FirefliesSendsItsChangeAndTurnsWithThePreferences', async () => {
    const { page, context } = await openPage(browser, `${server.origin}/settings.html#general`, { answers: ANSWERS });
    const fireflies = page.getByRole('switch', { name: 'Fireflies' });
    await fireflies.click();
    await page.waitForFunction(() => window.__fake.calls.some((call) => call.cmd === 'update_prefs'));
    const sent = (await calls(page)).filter((call) => call.cmd === 'update_prefs');
    assert.deepEqual(sent, [{ cmd: 'update_prefs', args: { changes: { fireflies: false } } }]);
    assert.equal(await fireflies.getAttribute('aria-checked'), 'true');
    await page.evaluate((held) => window.__fake.emit('prefs-changed', { ...held, fireflies: false }), HELD);
    await page.waitForFunction(
      () => document.querySelector('[role=switch][aria-label=Fireflies]').getAttribute('aria-checked') === 'false',
    );
    await context.close();
  });

  test('LicencesComeFromTheBundle', async () => {
    const { page, context, errors } = await openPage(browser, `${server.origin}/settings.html#about`, {
      answers: ANSWERS,
    });
    await page.getByRole('button', { name: 'Show' }).click();
    await page.locator('pre.licenses', { hasText: 'Preact' }).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('Videos', () => {
  test('ANoteVideoPlaysOnlyWhileOnScreen', async () => {
    const { page, context, errors } = await openPage(browser, `${server.origin}/settings.html#updates`, {
      answers: ANSWERS,
    });
    const video = page.locator('video.note-video');
    await video.waitFor({ state: 'attached' });
    await page.waitForFunction(() => document.querySelector('video.note-video').readyState >= 1);
    assert.equal(await video.evaluate((element) => element.paused), true);
    await video.scrollIntoViewIfNeeded();
    await page.waitForFunction(() => !document.querySelector('video.note-video').paused);
    await page.evaluate(() => {
      for (const element of document.querySelectorAll('*')) if (element.scrollTop) element.scrollTop = 0;
    });
    await page.waitForFunction(() => document.querySelector('video.note-video').paused);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('TheHelloStepsVideosPlayAtOnce', async () => {
    const { page, context, errors } = await openPage(browser, `${server.origin}/settings.html#onboarding`, {
      answers: ANSWERS,
    });
    await page.getByRole('button', { name: 'Get started' }).click();
    for (let i = 0; i < 2; i += 1) await page.getByRole('button', { name: 'Next' }).click();
    await page.getByRole('group', { name: 'Step 4 of 5' }).waitFor();
    await page.waitForFunction(() => {
      const videos = [...document.querySelectorAll('.hello-card video')];
      return videos.length === 3 && videos.every((video) => !video.paused && video.readyState >= 2);
    });
    assert.deepEqual(errors, []);
    await context.close();
  });

  // A picture counts as drawn when it holds many colours: an empty media
  // area is the card's one flat colour.
  const colours = (shot) => {
    const { pixels } = decodePng(shot);
    const seen = new Set();
    for (let i = 0; i < pixels.length; i += 4) seen.add((pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2]);
    return seen.size;
  };

  for (const videos of ['played', 'refused']) {
    test(`TheHelloStepDrawsItsFourPicturesWithVideos ${videos}`, async () => {
      const { page, context } = await openPage(browser, `${server.origin}/settings.html#onboarding`, {
        answers: ANSWERS,
      });
      // A web view that cannot play the videos: they fail to load.
      if (videos === 'refused') await page.route('**/*.webm', (route) => route.abort());
      await page.getByRole('button', { name: 'Get started' }).click();
      for (let i = 0; i < 2; i += 1) await page.getByRole('button', { name: 'Next' }).click();
      await page.getByRole('group', { name: 'Step 4 of 5' }).waitFor();
      await page.waitForFunction(() => [...document.images].every((image) => image.complete));
      const media = page.locator('.hello-card > img, .hello-card > video');
      assert.equal(await media.count(), 4);
      for (let i = 0; i < 4; i += 1) {
        const picture = media.nth(i);
        const name = await picture.evaluate((element) => element.currentSrc || element.src);
        // A poster is drawn once its image has loaded: wait for many colours.
        let found = 0;
        for (const deadline = Date.now() + 10_000; found <= 16 && Date.now() < deadline; ) {
          found = colours(await picture.screenshot({ animations: 'disabled' }));
          if (found <= 16) await page.waitForTimeout(100);
        }
        assert.ok(found > 16, `${name}: ${found} colours`);
      }
      await context.close();
    });
  }
});

describe('Onboarding', () => {
  test('WelcomeStepShowsItsPictureAndTheSteps', async () => {
    const { page, context, errors } = await openPage(browser, `${server.origin}/settings.html#onboarding`, {
      answers: ANSWERS,
    });
    await page.getByRole('group', { name: 'Step 1 of 5' }).waitFor();
    await assertPicturesLoad(page);
    for (let step = 2; step <= 5; step += 1) {
      await page.getByRole('button', { name: step === 2 ? 'Get started' : 'Next' }).click();
      await page.getByRole('group', { name: `Step ${step} of 5` }).waitFor();
      await assertPicturesLoad(page);
      const body = await page.evaluate(() => document.body.innerText);
      for (const word of FOREIGN) assert.doesNotMatch(body, word);
    }
    await page.getByRole('button', { name: 'Finish' }).click();
    await page.waitForFunction(() => window.__fake.calls.some((call) => call.cmd === 'framework:close'));
    const commands = (await calls(page)).map((call) => call.cmd);
    assert.deepEqual(commands.slice(-2), ['update_prefs', 'framework:close']);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('EditorPages', () => {
  for (const [id, title, curated] of [
    ['koi', 'Koi', 'Body width'],
    ['tiny-fish', 'Small fish & butterflies', 'Scare distance'],
    ['water', 'Water', 'Clarity'],
    ['plants', 'Lotus & duckweed', 'Flower size'],
    ['visitors', 'Visitors', 'Minutes between visits'],
  ]) {
    test(`${id} DrawsEveryBoundSettingAndLeavesTheCuratedOnesOutOfEverySetting`, async () => {
      const { page, context, errors } = await openPage(browser, `${server.origin}/settings.html#general`, {
        answers: { ...ANSWERS, get_pond_settings: { scene: 'koi-pond', overrides: {} } },
      });
      await page.locator('.entry', { hasText: 'General' }).waitFor();
      await page.evaluate((target) => window.__fake.emit('settings-navigate', target), id);
      await page.locator('.page-title', { hasText: title }).first().waitFor();
      await page.locator('.row-label', { hasText: curated }).first().waitFor();
      await page.locator('.expander', { hasText: 'Every setting' }).click();
      const everyLabels = () =>
        page.evaluate(() =>
          [...document.querySelectorAll('.expander ~ .card .row-label')].map((label) => label.textContent),
        );
      for (let round = 0; round < 3; round += 1) {
        await page.evaluate(() =>
          document.querySelectorAll('.expander ~ .card button[aria-expanded="false"]').forEach((b) => b.click()),
        );
      }
      const labels = await everyLabels();
      assert.ok(labels.length > 0);
      assert.ok(!labels.some((label) => label.startsWith(curated)), `${curated} shown twice`);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});
