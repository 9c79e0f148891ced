// The built settings pages in headless Chromium.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { calls, launch, openPage, serve } from './harness.mjs';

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

const titleOf = (page) => page.locator('.page-title').textContent();

async function settings(hash, options) {
  const opened = await openPage(browser, `${server.origin}/settings.html${hash}`, options);
  await opened.page.locator('.page-title').waitFor();
  return opened;
}

describe('Navigation', () => {
  for (const [hash, title] of [
    ['#koi', 'General'],
    ['#butterflies', 'Small fish & butterflies'],
    ['#changelog', 'Updates'],
    ['#unknown', 'General'],
  ]) {
    test(`FragmentShows ${hash} ${title}`, async () => {
      const { page, context, errors } = await settings(hash);
      assert.equal(await titleOf(page), title);
      assert.equal(await page.title(), 'Quorel Settings');
      await page.evaluate(() => document.fonts.ready);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  test('NavigateRequestSelectsThePageAndReplacesTheFragment', async () => {
    const { page, context } = await settings('#general');
    const length = await page.evaluate(() => history.length);
    await page.evaluate(() => window.__fake.emit('settings-navigate', 'koi'));
    assert.equal(await titleOf(page), 'Koi');
    assert.equal(await page.evaluate(() => location.hash), '#koi');
    await page.evaluate(() => window.__fake.emit('settings-navigate', 'no-such-page'));
    assert.equal(await titleOf(page), 'Koi');
    await page.locator('.entry', { hasText: 'About' }).click();
    assert.equal(await titleOf(page), 'About');
    assert.equal(await page.evaluate(() => location.hash), '#about');
    assert.equal(await page.evaluate(() => history.length), length);
    await context.close();
  });

  test('WithoutARootThePageStops', async () => {
    const { page, context } = await openPage(browser, 'about:blank');
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.route('**/settings.html', async (route) => {
      const response = await route.fetch();
      const body = (await response.text()).replace('<div id="root"></div>', '');
      await route.fulfill({ response, body });
    });
    await page.goto(`${server.origin}/settings.html#general`);
    await page.waitForFunction(() => document.readyState === 'complete');
    await page.waitForTimeout(0);
    assert.deepEqual(errors, ['Missing required element: #root']);
    await context.close();
  });

  test('OnboardingFragmentSetsItsTitle', async () => {
    const { page, context } = await openPage(browser, `${server.origin}/settings.html#onboarding`);
    await page.waitForFunction(() => document.title === 'Welcome to Quorel');
    await page.waitForFunction(() => window.__fake.calls.length > 0);
    assert.deepEqual(
      (await calls(page)).map((call) => call.cmd),
      ['get_prefs'],
    );
    await context.close();
  });
});

describe('Keyboard', () => {
  test('CtrlZInATextFieldDoesNotEditTheText', async () => {
    const { page, context } = await settings('#general');
    await page.evaluate(() => {
      const field = document.createElement('input');
      field.id = 'field';
      document.querySelector('.page-content').append(field);
    });
    await page.locator('#field').fill('');
    await page.locator('#field').pressSequentially('abc');
    await page.keyboard.press('Control+z');
    assert.equal(await page.locator('#field').inputValue(), 'abc');
    await page.keyboard.press('Control+Shift+z');
    assert.equal(await page.locator('#field').inputValue(), 'abc');
    await context.close();
  });

  test('CtrlWClosesTheWindow', async () => {
    const { page, context } = await settings('#general');
    await page.keyboard.press('Control+w');
    await page.waitForFunction(() => window.__fake.calls.some((call) => call.cmd === 'framework:close'));
    await context.close();
  });
});

describe('Bridge', () => {
  test('UpdateReadyShowsTheSidebarDot', async () => {
    const { page, context } = await settings('#general');
    await page.waitForFunction(() => window.__fake.calls.some((call) => call.cmd === 'get_update'));
    assert.equal(await page.locator('.update-dot').count(), 0);
    await page.evaluate(() => window.__fake.emit('update-ready', '1.2.0'));
    await page.getByLabel('Update ready').waitFor();
    assert.equal((await calls(page)).filter((call) => call.cmd === 'get_update').length, 1);
    await context.close();
  });

  test('ShellStartsAfterTheSceneFileWasAsked', async () => {
    const { page, context } = await settings('#general', { answers: { get_scene_file: { error: 'broken' } } });
    const commands = (await calls(page)).map((call) => call.cmd);
    assert.ok(commands.indexOf('get_scene_file') < commands.indexOf('get_distribution'));
    assert.ok(commands.includes('get_prefs'));
    await context.close();
  });
});

describe('Look', () => {
  test('TextsUseOnlyTheEmbeddedFaces', async () => {
    const { page, context } = await settings('#general');
    await page.evaluate(() => document.fonts.ready);
    const cdp = await context.newCDPSession(page);
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
    const { nodeIds } = await cdp.send('DOM.querySelectorAll', {
      nodeId: root.nodeId,
      selector: '.entry-label, .app-name, .page-title, .badge',
    });
    assert.ok(nodeIds.length >= 10);
    const families = new Set();
    for (const nodeId of nodeIds) {
      const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
      for (const font of fonts) families.add(`${font.familyName} ${font.isCustomFont ? 'embedded' : 'system'}`);
    }
    assert.ok(families.size > 0);
    for (const family of families) assert.match(family, /^Inter( SemiBold| Bold)? embedded$/);
    await context.close();
  });

  for (const [motion, animation] of [
    ['reduce', 'none'],
    ['no-preference', 'section-in'],
  ]) {
    test(`SectionSwitchWithMotion ${motion} Animates ${animation}`, async () => {
      const { page, context } = await settings('#general', { reducedMotion: motion });
      await page.locator('.entry', { hasText: 'Displays' }).click();
      const style = await page.evaluate(() => {
        const section = getComputedStyle(document.querySelector('.section'));
        const thumb = getComputedStyle(document.querySelector('.entry-current .tile'));
        return { animation: section.animationName, transition: thumb.transitionDuration };
      });
      assert.equal(style.animation, animation);
      if (motion === 'reduce') assert.equal(style.transition, '0s');
      await context.close();
    });
  }
});
