import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { setTransport } from '../../src/bridge/client.js';
import { prefs } from '../../src/bridge/prefs.js';
import { Onboarding } from '../../src/onboarding/Onboarding.jsx';
import { fakeTransport, settle } from './fake.js';

let root;
let transport;
beforeEach(() => {
  root = document.createElement('div');
  document.body.append(root);
  transport = fakeTransport();
  setTransport(transport);
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  prefs.set(null);
});

const PREFS = { theme: 'auto', pauseMode: 'covered', launchAtLogin: false, onboarded: false };

function show(held = PREFS) {
  prefs.set(held);
  act(() => render(<Onboarding />, root));
}

const button = (text) => [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
const dots = () => root.querySelector('.step-dots').getAttribute('aria-label');
const title = () => root.querySelector('.onboarding-title').textContent;
const chosen = () => [...root.querySelectorAll('.radio-row[aria-checked=true] .radio-label')].map((l) => l.textContent);
const click = async (element) => {
  act(() => element.click());
  await act(settle);
};
async function goTo(steps) {
  await click(button('Get started'));
  for (let i = 1; i < steps; i += 1) await click(button('Next'));
}
const sent = () => transport.calls.filter((call) => call.command === 'update_prefs').map((call) => call.args.changes);

describe('Onboarding', () => {
  test('DrawsNothingUntilThePreferencesArrive', () => {
    act(() => render(<Onboarding />, root));
    expect(root.textContent).toBe('');
    act(() => prefs.set(PREFS));
    expect(title()).toBe('A koi pond on your desktop');
  });

  test('WalksTheFiveStepsForthAndBack', async () => {
    show();
    expect(dots()).toBe('Step 1 of 5');
    expect(button('Back')).toBeUndefined();
    expect(root.querySelector('.welcome-picture').getAttribute('alt')).toBe('Koi swimming among lotus leaves');
    await goTo(4);
    expect(dots()).toBe('Step 5 of 5');
    expect(title()).toBe('Open Quorel at login?');
    expect(button('Finish')).toBeDefined();
    await click(button('Back'));
    expect(title()).toBe('Say hello');
    expect(dots()).toBe('Step 4 of 5');
  });

  test('AnotherThemeMeansKeepOneTimeOfDayWithNoTileLit', async () => {
    show({ ...PREFS, theme: 'rain' });
    await goTo(1);
    expect(chosen()).toEqual(['Keep one time of day']);
    expect(root.querySelectorAll('.theme-tile')).toHaveLength(5);
    expect(root.querySelectorAll('.theme-tile[aria-checked=true]')).toHaveLength(0);
    await click(root.querySelectorAll('.radio-row')[2]);
    expect(sent()).toEqual([{ theme: 'day' }]);
  });

  test('TilesShowOnlyOnceAFixedThemeArrives', async () => {
    show();
    await goTo(1);
    expect(root.querySelector('.theme-tile')).toBeNull();
    await click(root.querySelectorAll('.radio-row')[2]);
    expect(root.querySelector('.theme-tile')).toBeNull();
    act(() => prefs.set({ ...PREFS, theme: 'day' }));
    expect([...root.querySelectorAll('.theme-tile[aria-checked=true]')].map((t) => t.textContent)).toEqual(['Day']);
    expect(root.querySelector('.theme-tile').disabled).toBe(false);
    await click(root.querySelector('.theme-tile[aria-label=Dusk]'));
    expect(sent()).toEqual([{ theme: 'day' }, { theme: 'dusk' }]);
  });

  test('ChoicesSendTheirPreference', async () => {
    show();
    await goTo(1);
    await click(root.querySelectorAll('.radio-row')[1]);
    await click(button('Next'));
    expect(chosen()).toEqual(['When the desktop is covered']);
    await click(root.querySelectorAll('.radio-row')[3]);
    await click(button('Next'));
    await click(button('Next'));
    expect(chosen()).toEqual(['Only when I open it']);
    await click(root.querySelectorAll('.radio-row')[0]);
    expect(sent()).toEqual([{ theme: 'system' }, { pauseMode: 'always-on' }, { launchAtLogin: true }]);
  });

  test('CtrlWMarksTheTourDoneThenCloses', async () => {
    show();
    await goTo(2);
    expect(title()).toBe('When should the pond rest?');
    const event = new KeyboardEvent('keydown', { key: 'w', ctrlKey: true, bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(sent()).toEqual([{ onboarded: true }]);
    expect(transport.closed).toBe(1);
  });

  test('FinishMarksTheTourDoneThenCloses', async () => {
    show();
    await goTo(4);
    await click(button('Finish'));
    expect(sent()).toEqual([{ onboarded: true }]);
    expect(transport.closed).toBe(1);
  });
});
