import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { resetDistribution, setTransport } from '../../src/bridge/client.js';
import { prefs } from '../../src/bridge/prefs.js';
import { Shell } from '../../src/shell/Shell.jsx';
import { sectionFromFragment, sectionFromRequest } from '../../src/shell/sections.js';
import { start } from '../../src/start.jsx';
import { fakeTransport, settle } from './fake.js';

describe('Sections', () => {
  test.each([
    ['#koi', 'general'],
    ['#butterflies', 'tiny-fish'],
    ['#atmosphere', 'general'],
    ['#welcome', 'general'],
    ['#screensaver', 'performance'],
    ['#changelog', 'updates'],
    ['#displays', 'displays'],
    ['#about', 'about'],
    ['#nothing', 'general'],
    ['', 'general'],
  ])('Fragment %s Opens %s', (fragment, section) => {
    expect(sectionFromFragment(fragment)).toBe(section);
  });

  test.each([
    ['koi', 'koi'],
    ['plants', 'plants'],
    ['butterflies', 'tiny-fish'],
    ['about', 'about'],
    ['nothing', null],
    [3, null],
    [null, null],
  ])('Request %s Opens %s', (payload, section) => {
    expect(sectionFromRequest(payload)).toBe(section);
  });
});

let root;
let editor;
beforeEach(() => {
  root = document.createElement('div');
  document.body.append(root);
  editor = { undo: vi.fn(), redo: vi.fn() };
  resetDistribution();
  window.history.replaceState(null, '', '/settings.html#general');
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  prefs.set(null);
});

async function mount(answers, hash = '#general') {
  const transport = fakeTransport(answers);
  setTransport(transport);
  window.history.replaceState(null, '', `/settings.html${hash}`);
  act(() => render(<Shell editor={editor} />, root));
  await act(settle);
  return transport;
}

const title = () => root.querySelector('.page-title').textContent;

describe('Shell', () => {
  test('NavigationRequestsSelectAnyEntryAndIgnoreUnknownIds', async () => {
    const transport = await mount({}, '#koi');
    expect(title()).toBe('General');
    const length = window.history.length;
    act(() => transport.emit('settings-navigate', 'koi'));
    expect(title()).toBe('Koi');
    expect(window.location.hash).toBe('#koi');
    act(() => transport.emit('settings-navigate', 'nowhere'));
    expect(title()).toBe('Koi');
    act(() => transport.emit('settings-navigate', 'butterflies'));
    expect(title()).toBe('Small fish & butterflies');
    expect(window.history.length).toBe(length);
  });

  test('SidebarListsMainAndEndEntriesAndMarksTheCurrentOne', async () => {
    await mount({}, '#displays');
    const labels = [...root.querySelectorAll('.entry-label')].map((label) => label.textContent);
    expect(labels).toEqual([
      'General',
      'Scenes',
      'Koi & visitors',
      'Waves',
      'Resolution',
      'Displays',
      'Power & screensaver',
      'Updates',
      'About',
    ]);
    expect(root.querySelector('[aria-current=page]').textContent).toBe('Displays');
    act(() => root.querySelectorAll('.entry')[8].click());
    expect(title()).toBe('About');
    expect(window.location.hash).toBe('#about');
  });

  test.each([
    [{ key: 'z', ctrlKey: true }, 'undo'],
    [{ key: 'Z', ctrlKey: true, shiftKey: true }, 'redo'],
  ])('Shortcut %j In A Text Field Calls %s', async (keys, action) => {
    await mount({});
    const field = document.createElement('input');
    root.append(field);
    field.focus();
    const event = new KeyboardEvent('keydown', { ...keys, bubbles: true, cancelable: true });
    field.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(editor[action]).toHaveBeenCalledTimes(1);
    expect(editor[action === 'undo' ? 'redo' : 'undo']).not.toHaveBeenCalled();
  });

  test('OnlyCtrlMakesAShortcut', async () => {
    const transport = await mount({});
    for (const keys of [{ key: 'z', metaKey: true }, { key: 'z', ctrlKey: true, altKey: true }, { key: 'w' }]) {
      const event = new KeyboardEvent('keydown', { ...keys, bubbles: true, cancelable: true });
      document.body.dispatchEvent(event);
      expect(event.defaultPrevented).toBe(false);
    }
    expect(editor.undo).not.toHaveBeenCalled();
    expect(transport.closed).toBe(0);
  });

  test('CtrlWClosesTheWindow', async () => {
    const transport = await mount({});
    const event = new KeyboardEvent('keydown', { key: 'w', ctrlKey: true, bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(transport.closed).toBe(1);
  });

  test('UpdateReadyShowsTheDotAndGetUpdateIsAskedOnce', async () => {
    const transport = await mount({ get_distribution: 'direct', get_update: { ready: null } });
    expect(root.querySelector('.update-dot')).toBeNull();
    act(() => transport.emit('update-ready', '1.2.0'));
    expect(root.querySelector('.update-dot').getAttribute('aria-label')).toBe('Update ready');
    expect(transport.calls.filter((call) => call.command === 'get_update')).toHaveLength(1);
  });

  test('StoreDistributionNeverAsksForUpdates', async () => {
    const transport = await mount({ get_distribution: 'store' });
    act(() => transport.emit('update-ready', '1.2.0'));
    expect(transport.calls.map((call) => call.command)).not.toContain('get_update');
    expect(root.querySelector('.update-dot')).toBeNull();
  });
});

describe('Start', () => {
  test('StopsWithoutARoot', () => {
    const page = document.implementation.createHTMLDocument('x');
    expect(() => start({ document: page, location: { hash: '' } })).toThrow('Missing required element: #root');
  });

  test('OnboardingFragmentStartsOnlyThePreferences', async () => {
    const page = document.implementation.createHTMLDocument('x');
    page.body.innerHTML = '<div id="root"></div>';
    const transport = fakeTransport();
    setTransport(transport);
    start({ document: page, location: { hash: '#onboarding' } });
    await settle();
    expect(page.title).toBe('Welcome to Quorel');
    expect(transport.calls.map((call) => call.command)).toEqual(['get_prefs']);
  });
});
