import { readdirSync, readFileSync } from 'node:fs';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { resetDistribution, setTransport } from '../../src/bridge/client.js';
import { prefs } from '../../src/bridge/prefs.js';
import { updateReady } from '../../src/bridge/update.js';
import { createHolder } from '../../src/holder.js';
import { forgetLicences } from '../../src/sections/About.jsx';
import { arrange, crossings, spanPicture } from '../../src/sections/arrangement.js';
import { PAGES } from '../../src/sections/index.js';
import { newSeed } from '../../src/sections/Scenes.jsx';
import { Shell } from '../../src/shell/Shell.jsx';
import { deferred, fakeTransport, settle } from './fake.js';

// An editor that records the page-level operations and holds edited values.
function spyEditor() {
  const values = new Map();
  const listeners = new Set();
  return {
    availability: createHolder({ canUndo: false, canRedo: false }),
    get: (path) => values.get(path),
    set: vi.fn((path, value) => {
      values.set(path, value);
      for (const listener of listeners) listener();
    }),
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    dispatch: vi.fn(),
    undo() {},
    redo() {},
  };
}

let root;
let editor;
beforeEach(() => {
  root = document.createElement('div');
  document.body.append(root);
  editor = spyEditor();
  resetDistribution();
  forgetLicences();
  // The test document has no layout: nothing is ever seen.
  vi.stubGlobal(
    'IntersectionObserver',
    class {
      observe() {}
      disconnect() {}
    },
  );
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  prefs.set(null);
  updateReady.set(null);
  vi.unstubAllGlobals();
});

const PREFS = {
  theme: 'auto',
  rain: false,
  fireflies: true,
  pondScene: 'koi-pond',
  plantLayout: 0,
  plantAmount: 0.75,
  detail: 'pixel',
  displayMode: 'span',
  hiddenDisplays: [],
  pauseMode: 'covered',
};

async function mount(section, answers = {}, held = PREFS) {
  const transport = fakeTransport({ get_distribution: 'direct', get_update: { ready: null }, ...answers });
  setTransport(transport);
  window.history.replaceState(null, '', `/settings.html#${section}`);
  prefs.set(held);
  act(() => render(<Shell editor={editor} pages={PAGES} />, root));
  await act(settle);
  await act(settle);
  transport.calls.length = 0;
  return transport;
}

const commands = (transport, name) => transport.calls.filter((call) => call.command === name);
const button = (text) => [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
const switchOf = (label) => root.querySelector(`[role=switch][aria-label="${label}"]`);
const click = async (element) => {
  act(() => element.click());
  await act(settle);
};
const hold = (changes) => act(() => prefs.set({ ...prefs.get(), ...changes }));

describe('General', () => {
  test('SyncedThemeDisablesTheTilesAndTurningSyncOffSendsOnlyTheSync', async () => {
    const transport = await mount('general');
    const tiles = [...root.querySelectorAll('.theme-tile')];
    expect(tiles).toHaveLength(7);
    expect(tiles.every((tile) => tile.disabled)).toBe(true);
    expect(switchOf('Sync with time').getAttribute('aria-checked')).toBe('true');
    expect(switchOf('Sync with system').getAttribute('aria-checked')).toBe('false');
    await click(switchOf('Sync with time'));
    expect(transport.calls).toEqual([{ command: 'set_theme_sync', args: { sync: 'auto', on: false } }]);
  });

  test('AFixedThemeLightsItsTileAndATileSendsTheTheme', async () => {
    const transport = await mount('general', {}, { ...PREFS, theme: 'golden-hour' });
    const lit = [...root.querySelectorAll('.theme-tile[aria-checked=true]')].map((tile) => tile.textContent);
    expect(lit).toEqual(['Golden']);
    await click(root.querySelector('.theme-tile[aria-label=Rain]'));
    expect(transport.calls).toEqual([{ command: 'update_prefs', args: { changes: { theme: 'rain' } } }]);
  });

  test('RainRunsTheEditorsRainStep', async () => {
    await mount('general');
    await click(switchOf('Rain'));
    expect(editor.dispatch).toHaveBeenCalledWith('setRain', { on: true });
  });

  test('FirefliesSwitchTurnsOnlyWithThePreferences', async () => {
    const transport = await mount('general');
    await click(switchOf('Fireflies'));
    expect(transport.calls).toEqual([{ command: 'update_prefs', args: { changes: { fireflies: false } } }]);
    expect(switchOf('Fireflies').getAttribute('aria-checked')).toBe('true');
    hold({ fireflies: false });
    expect(switchOf('Fireflies').getAttribute('aria-checked')).toBe('false');
  });
});

describe('Scenes', () => {
  const SCENES = [
    { id: 'sky-pool', name: 'Lagoon', description: 'Sky' },
    { id: 'koi-pond', name: 'Koi Pond', description: 'Pond' },
    { id: 'my-own', name: 'Mine', description: 'Home-made' },
  ];

  test('CardsComeInReceivedOrderWithTheRingOnTheChosenScene', async () => {
    const transport = await mount('scenes', { list_scenes: SCENES });
    await mount('scenes', { list_scenes: SCENES });
    const cards = [...root.querySelectorAll('.scene-card')];
    expect(cards.map((card) => card.querySelector('.scene-name').textContent)).toEqual(['Lagoon', 'Koi Pond', 'Mine']);
    expect(cards.map((card) => card.getAttribute('aria-checked'))).toEqual(['false', 'true', 'false']);
    expect(cards[1].querySelector('.scene-check')).not.toBeNull();
    expect(cards[2].querySelector('.scene-picture-plain')).not.toBeNull();
    expect(cards[0].querySelector('img').getAttribute('src')).toBe('/media/scenes/sky-pool.svg');
    expect(transport).toBeDefined();
  });

  test('ShuffleSendsNewSeedsAndOriginalShowsOnlyAfterIt', async () => {
    const transport = await mount('scenes', { list_scenes: [] });
    expect(button('Original')).toBeUndefined();
    await click(button('Shuffle'));
    const first = commands(transport, 'update_prefs')[0].args.changes.plantLayout;
    hold({ plantLayout: first });
    expect(button('Original')).toBeDefined();
    await click(button('Shuffle'));
    const second = commands(transport, 'update_prefs')[1].args.changes.plantLayout;
    for (const seed of [first, second]) {
      expect(Number.isInteger(seed)).toBe(true);
      expect(seed).toBeGreaterThanOrEqual(1);
      expect(seed).toBeLessThanOrEqual(2147483647);
    }
    expect(second).not.toBe(first);
    await click(button('Original'));
    expect(commands(transport, 'update_prefs')[2].args).toEqual({ changes: { plantLayout: 0 } });
  });

  test.each([
    [0, 1],
    [0.9999999999, 2147483647],
  ])('SeedFromRandom %s Is %s', (random, seed) => {
    expect(newSeed(0, () => random)).toBe(seed);
  });

  test('SeedIsDrawnAgainWhileItEqualsTheCurrentOne', () => {
    const draws = [0, 0, 0.5];
    expect(newSeed(1, () => draws.shift())).toBe(1 + Math.floor(0.5 * 2147483647));
  });

  test('PlantCoverRunsFromThirtyToOneHundredFiftyPercent', async () => {
    const transport = await mount('scenes', { list_scenes: [] });
    const slider = root.querySelector('input[aria-label="Plant cover"]');
    expect([slider.min, slider.max, slider.step]).toEqual(['0.3', '1.5', '0.05']);
    expect(slider.parentElement.textContent).toBe('75%');
    slider.value = '1.2';
    act(() => slider.dispatchEvent(new Event('input')));
    expect(commands(transport, 'update_prefs')[0].args).toEqual({ changes: { plantAmount: 1.2 } });
  });
});

describe('Resolution', () => {
  test.each([
    ['pixel', true, false],
    ['2x', false, true],
    ['fit-full', false, true],
  ])('Detail %s: edge smoothing disabled %s, even pixels disabled %s', async (detail, edges, even) => {
    await mount('display', {}, { ...PREFS, detail });
    expect(root.querySelector('select[aria-label="Edge smoothing"]').disabled).toBe(edges);
    expect(switchOf('Even pixels').disabled).toBe(even);
  });
});

describe('Koi & visitors', () => {
  test('ResetClearsOnlyTheKoiLifeSection', async () => {
    await mount('life');
    await click(button('Reset'));
    expect(editor.dispatch).toHaveBeenCalledWith('resetSections', { ids: ['koi-life'] });
  });

  test('VisitorButtonsSendThePondActions', async () => {
    const transport = await mount('life');
    for (const text of ['Drop a temari ball', 'Invite the goose', 'Clear visitors']) await click(button(text));
    expect(commands(transport, 'pond_visitor').map((call) => call.args)).toEqual([
      { action: { action: 'spawn', kind: 'ball' } },
      { action: { action: 'spawn', kind: 'goose' } },
      { action: { action: 'clear' } },
    ]);
  });

  test('HabitSwitchesEditTheTree', async () => {
    await mount('life');
    await click(switchOf('Morning greeting'));
    expect(editor.set).toHaveBeenCalledWith('koi-life.greeting.enabled', true, 'koi-life.greeting.enabled');
    expect(switchOf('Morning greeting').getAttribute('aria-checked')).toBe('true');
  });
});

describe('Displays', () => {
  const LAPTOP = { id: 'a', name: 'Built-in', main: true, x: 0, y: 0, width: 1512, height: 982 };
  const BIG = { id: 'b', name: 'Big', main: false, x: 1512, y: -200, width: 2560, height: 1440 };

  test('OneDisplayAsksForAnotherAndMakesThePageInert', async () => {
    await mount('displays', { get_displays: [LAPTOP] });
    expect(root.querySelector('.notice').textContent).toContain('Connect another display to use these settings.');
    expect(root.querySelector('.inert-part').hasAttribute('inert')).toBe(true);
    expect(root.querySelector('.display-size').textContent).toBe('1512 × 982');
  });

  test.each([
    ['span', [], 1],
    ['separate', [], 0],
    ['span', ['b'], 0],
  ])('Mode %s with %j hidden shows %i markers', async (displayMode, hiddenDisplays, markers) => {
    await mount('displays', { get_displays: [LAPTOP, BIG] }, { ...PREFS, displayMode, hiddenDisplays });
    const found = [...root.querySelectorAll('.map-marker')];
    expect(found).toHaveLength(markers);
    for (const marker of found) expect(marker.dataset.direction).toBe('left-right');
  });

  test('HidingTheLastShownDisplaySendsNothing', async () => {
    const transport = await mount('displays', { get_displays: [LAPTOP, BIG] }, { ...PREFS, hiddenDisplays: ['a'] });
    expect(switchOf('Big').disabled).toBe(true);
    expect(switchOf('Built-in (main)').disabled).toBe(false);
    await click(root.querySelector('.map-display[title="Turn off the pond on this display"]'));
    expect(commands(transport, 'update_prefs')).toEqual([]);
    await click(root.querySelector('.map-display[title="Show the pond on this display"]'));
    expect(commands(transport, 'update_prefs')[0].args).toEqual({ changes: { hiddenDisplays: [] } });
    hold({ hiddenDisplays: [] });
    await click(switchOf('Big'));
    expect(commands(transport, 'update_prefs')[1].args).toEqual({ changes: { hiddenDisplays: ['b'] } });
  });

  test('DisplaysChangedReplacesTheList', async () => {
    const transport = await mount('displays', { get_displays: [LAPTOP] });
    act(() => transport.emit('displays-changed', [LAPTOP, BIG]));
    expect(root.querySelectorAll('.map-display')).toHaveLength(2);
    expect(root.querySelector('[inert]')).toBeNull();
  });

  test('MapScalesTheBoxToFitAndInsetsEachDisplay', () => {
    const map = arrange([LAPTOP, BIG]);
    expect(map.factor).toBeCloseTo(Math.min(460 / 4072, 210 / 1440));
    expect(map.height).toBeCloseTo(1440 * map.factor + 40);
    const [a, b] = map.places;
    expect(a.width).toBeCloseTo(1512 * map.factor - 3);
    expect(b.left - a.left).toBeCloseTo(1512 * map.factor);
    expect(a.top - b.top).toBeCloseTo(200 * map.factor);
    const picture = spanPicture([LAPTOP, BIG], map);
    const p = Math.max((4072 * map.factor) / 960, (1440 * map.factor) / 270);
    expect(picture.width).toBeCloseTo(960 * p);
    expect(picture.height).toBeCloseTo(270 * p);
  });

  test('CrossingsSitHalfwayAlongTheSharedEdge', () => {
    expect(crossings([LAPTOP, BIG])).toEqual([{ direction: 'left-right', x: 1512, y: 491 }]);
    const below = { id: 'c', x: 100, y: 982, width: 2000, height: 800 };
    expect(crossings([LAPTOP, below])).toEqual([{ direction: 'up-down', x: 806, y: 982 }]);
  });
});

describe('Updates', () => {
  test('UpdateReadyShowsTheVersionAndTheSidebarDotAtOnce', async () => {
    const transport = await mount('updates');
    expect(root.querySelector('.update-status').textContent).toBe('Quorel is up to date.');
    act(() => transport.emit('update-ready', '1.2.0'));
    expect(root.querySelector('.update-control').textContent).toContain('Version 1.2.0 is ready to install');
    expect(root.querySelector('.entry .update-dot')).not.toBeNull();
  });

  test.each([
    [{ ok: { ready: null } }, 'Quorel is up to date.'],
    [{ error: 'no network' }, 'no network'],
  ])('CheckShowsCheckingThenTheResult %j', async (outcome, status) => {
    const answer = deferred();
    await mount('updates', { check_for_update: () => answer.promise });
    await click(button('Check for Updates…'));
    expect(root.querySelector('.update-status').textContent).toBe('Checking…');
    expect(button('Check for Updates…').disabled).toBe(true);
    await act(async () => {
      if (outcome.error) answer.reject(outcome.error);
      else answer.resolve(outcome.ok);
      await settle();
    });
    expect(root.querySelector('.update-status').textContent).toBe(status);
    expect(button('Check for Updates…').disabled).toBe(false);
  });

  test('AFailedInstallShowsItsErrorAndAsksForTheHeldUpdateAgain', async () => {
    let held = { ready: '1.2.0' };
    const transport = await mount('updates', {
      get_update: () => Promise.resolve(held),
      install_update: () => {
        held = { ready: null };
        return Promise.reject('download broken');
      },
    });
    await click(button('Restart to Update'));
    await act(settle);
    expect(commands(transport, 'get_update')).toHaveLength(1);
    expect(root.querySelector('.update-status').textContent).toBe('download broken');
    expect(button('Check for Updates…')).toBeDefined();
  });

  test('NotesComeNewestFirstWithTheRunningVersionMarked', async () => {
    await mount('updates');
    const heads = [...root.querySelectorAll('.release-head')];
    expect(heads.map((head) => head.querySelector('h2').textContent)).toEqual([
      'Version 1.1.1',
      'Version 1.1.0',
      'Version 1.0.7',
      'Version 1.0.6',
      'Version 1.0.5',
      'Version 1.0.4',
      'Version 1.0.3',
    ]);
    expect(heads.filter((head) => head.textContent.includes('This version'))).toEqual([heads[0]]);
    expect(heads[0].querySelector('.release-date').textContent).toBe(
      new Date(2026, 10, 12, 12).toLocaleDateString(undefined, { day: 'numeric', month: 'long', year: 'numeric' }),
    );
  });

  test.each([
    ['store', 'Updates come from your package manager.'],
    ['source', 'This copy was built from source: build a newer version to update it.'],
  ])('A %s copy says where its updates come from and checks for none', async (distribution, text) => {
    await mount('updates', { get_distribution: distribution });
    expect(root.querySelector('.app-card-bottom').textContent).toBe(text);
    expect(button('Check for Updates…')).toBeUndefined();
    expect(root.textContent).not.toContain('Quorel checks daily');
  });
});

describe('About', () => {
  test('ResetAllAsksFirst', async () => {
    await mount('about');
    await click(button('Reset all…'));
    await click(button('Cancel'));
    expect(editor.dispatch).not.toHaveBeenCalled();
    await click(button('Reset all…'));
    await click(button('Reset all'));
    expect(editor.dispatch).toHaveBeenCalledWith('resetAll');
    expect(button('Reset all…')).toBeDefined();
  });

  test('LicencesAreFetchedOnceAndLoadingShowsUntilThen', async () => {
    const text = deferred();
    const fetcher = vi.fn(() => Promise.resolve({ ok: true, text: () => text.promise }));
    vi.stubGlobal('fetch', fetcher);
    try {
      await mount('about');
      await click(button('Show'));
      expect(root.querySelector('pre.licenses').textContent).toBe('Loading…');
      await act(async () => {
        text.resolve('Preact\nMIT');
        await settle();
      });
      expect(root.querySelector('pre.licenses').textContent).toBe('Preact\nMIT');
      await click(button('Hide'));
      await click(button('Show'));
      await click([...root.querySelectorAll('.entry')].find((entry) => entry.textContent === 'General'));
      await click([...root.querySelectorAll('.entry')].find((entry) => entry.textContent === 'About'));
      await click(button('Show'));
      expect(root.querySelector('pre.licenses').textContent).toBe('Preact\nMIT');
      expect(fetcher).toHaveBeenCalledTimes(1);
      expect(fetcher).toHaveBeenCalledWith('/licenses.txt');
    } finally {
      vi.unstubAllGlobals();
    }
  });

  test('TilesOpenSupportAndTheTour', async () => {
    const transport = await mount('about');
    for (const tile of root.querySelectorAll('.about-tile')) await click(tile);
    expect(transport.calls).toEqual([
      { command: 'open_support', args: { faq: false } },
      { command: 'open_support', args: { faq: true } },
      { command: 'show_welcome', args: {} },
    ]);
  });
});

describe('Texts', () => {
  test('PagesNameThisDesktopsThingsOnly', () => {
    const folders = ['../../src/sections/', '../../src/onboarding/'];
    for (const folder of folders) {
      const url = new URL(folder, import.meta.url);
      for (const name of readdirSync(url)) {
        const text = readFileSync(new URL(name, url), 'utf8');
        for (const word of [/\bMac\b/, /Finder/, /menu bar/i, /App Store/, /⌘/, /⌥/]) {
          expect(text, `${name} ${word}`).not.toMatch(word);
        }
      }
    }
  });

  test.each([
    ['general', 'set_theme_sync', () => switchOf('Sync with time'), 'changing the theme sync failed'],
    ['life', 'pond_visitor', () => button('Invite the goose'), "couldn't send the visitor"],
    ['performance', 'start_screensaver', () => button('Start'), 'starting screensaver failed'],
  ])('AFailed %s %s IsLoggedInItsOwnWords', async (section, command, control, text) => {
    const failure = new Error('refused');
    await mount(section, { [command]: () => Promise.reject(failure) });
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    await click(control());
    expect(logged).toHaveBeenCalledWith(text, failure);
    logged.mockRestore();
  });
});

describe('Release notes', () => {
  test('VideosPlayOnlyWhileOnScreen', async () => {
    let report;
    const observed = [];
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor(callback) {
          report = callback;
        }
        observe(element) {
          observed.push(element);
        }
        disconnect() {}
      },
    );
    const play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(() => Promise.resolve());
    const pause = vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {});
    try {
      await mount('updates');
      const video = root.querySelector('video.note-video');
      expect(observed).toEqual([video]);
      expect(video.getAttribute('preload')).toBe('metadata');
      expect(video.loop).toBe(true);
      expect(play).not.toHaveBeenCalled();
      report([{ isIntersecting: true }]);
      expect(play).toHaveBeenCalledTimes(1);
      report([{ isIntersecting: false }]);
      expect(pause).toHaveBeenCalledTimes(1);
    } finally {
      play.mockRestore();
      pause.mockRestore();
      vi.unstubAllGlobals();
    }
  });
});
