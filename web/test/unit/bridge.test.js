import { afterEach, describe, expect, test, vi } from 'vitest';
import { setTransport } from '../../src/bridge/client.js';
import { createEditor } from '../../src/editor/editor.js';
import { deferred, fakeTransport, settle } from './fake.js';

// Timers that run only when a test moves the clock.
function manualTimers() {
  let now = 0;
  let next = 1;
  const pending = new Map();
  return {
    now: () => now,
    setTimer(run, ms) {
      const id = next++;
      pending.set(id, { run, at: now + ms });
      return id;
    },
    clearTimer: (id) => pending.delete(id),
    async advance(ms) {
      now += ms;
      for (const [id, timer] of [...pending].sort((a, b) => a[1].at - b[1].at)) {
        if (timer.at <= now && pending.has(id)) {
          pending.delete(id);
          timer.run();
          await settle();
        }
      }
      await settle();
    },
  };
}

const sceneFile = (id, settings = {}) => ({ id, scene: { settings }, error: null });

function connect(answers = {}) {
  const timers = manualTimers();
  const transport = fakeTransport({
    get_scene_file: sceneFile('a'),
    get_prefs: { rain: false },
    get_pond_settings: { scene: 'a', overrides: {} },
    ...answers,
  });
  const editor = createEditor({ now: timers.now });
  const bridge = editor.connect({
    invoke: transport.invoke,
    listen: transport.listen,
    storage: null,
    setTimer: timers.setTimer,
    clearTimer: timers.clearTimer,
  });
  const saves = () => transport.calls.filter((call) => call.command === 'save_pond_overrides');
  return { timers, transport, editor, bridge, saves };
}

afterEach(() => {
  vi.restoreAllMocks();
  setTransport(null);
});

describe('EditorBridge', () => {
  test('ABurstWithin100MsIsOneSave', async () => {
    const { timers, editor, bridge, saves } = connect();
    await bridge.ready;
    await timers.advance(200);
    expect(saves()).toHaveLength(0);
    editor.set('koi.initialCount', 15, 'k');
    await timers.advance(40);
    editor.set('koi.initialCount', 16, 'k');
    await timers.advance(40);
    editor.set('koi.tinyEvery', 3, 't');
    await timers.advance(40);
    expect(saves()).toEqual([
      { command: 'save_pond_overrides', args: { scene: 'a', overrides: { koi: { initialCount: 16, tinyEvery: 3 } } } },
    ]);
    editor.set('koi.tinyEvery', 3, 't');
    await timers.advance(200);
    expect(saves()).toHaveLength(1);
  });

  test('UndoRemovesTheOverrideFromTheNextSave', async () => {
    const { timers, editor, bridge, saves } = connect({ get_pond_settings: { scene: 'a', overrides: { koi: { initialCount: 14 } } } });
    await bridge.ready;
    editor.set('koi.initialCount', 20, 'k');
    await timers.advance(100);
    editor.dispatch('undo');
    await timers.advance(100);
    expect(saves().map((call) => call.args.overrides)).toEqual([{ koi: { initialCount: 20 } }, { koi: { initialCount: 14 } }]);
    expect(editor.availability.get()).toEqual({ canUndo: false, canRedo: true });
  });

  test('TheEchoOfASaveChangesNothing', async () => {
    const settings = { scene: 'a', overrides: {} };
    const { timers, transport, editor, bridge } = connect({ get_pond_settings: () => Promise.resolve(settings) });
    await bridge.ready;
    editor.set('koi.initialCount', 20, 'k');
    await timers.advance(100);
    transport.calls.length = 0;
    let notified = 0;
    editor.subscribe(() => (notified += 1));
    settings.overrides = { koi: { initialCount: 20 } };
    transport.emit('pond-settings-changed', null);
    await settle();
    expect(transport.calls.map((call) => call.command)).toEqual(['get_pond_settings']);
    expect(notified).toBe(0);
  });

  test('AnOutsideChangeReplacesTheStateAndKeepsTheHistory', async () => {
    const settings = { scene: 'a', overrides: {} };
    const { timers, transport, editor, bridge } = connect({ get_pond_settings: () => Promise.resolve(settings) });
    await bridge.ready;
    editor.set('koi.initialCount', 20, 'k');
    await timers.advance(100);
    settings.overrides = { koi: { tinyEvery: 5 } };
    transport.emit('pond-settings-changed', null);
    await settle();
    expect(editor.get('koi.tinyEvery')).toBe(5);
    expect(editor.get('koi.initialCount')).toBe(14);
    expect(editor.availability.get().canUndo).toBe(true);
  });

  test('AnOutsideChangeWhileASaveIsPendingIsIgnored', async () => {
    const settings = { scene: 'a', overrides: {} };
    const { transport, editor, bridge } = connect({ get_pond_settings: () => Promise.resolve(settings) });
    await bridge.ready;
    editor.set('koi.initialCount', 20, 'k');
    settings.overrides = { koi: { tinyEvery: 5 } };
    transport.emit('pond-settings-changed', null);
    await settle();
    expect(editor.get('koi.tinyEvery')).toBe(2);
  });

  test('ASceneFileFetchedAfterAnEventIsDropped', async () => {
    const file = deferred();
    const { transport, editor, bridge } = connect({ get_scene_file: () => file.promise });
    await settle();
    transport.emit('scene-file-changed', sceneFile('a', { koi: { tinyEvery: 7 } }));
    file.resolve(sceneFile('a', { koi: { tinyEvery: 4 } }));
    await bridge.ready;
    expect(editor.get('koi.tinyEvery')).toBe(7);
  });

  test('ASceneRecordWithoutASceneIsLogged', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { editor, bridge } = connect({ get_scene_file: { id: 'b', scene: null, error: 'bad file' } });
    await bridge.ready;
    expect(warn).toHaveBeenCalledWith('scene b: bad file');
    expect(editor.get('koi.initialCount')).toBe(14);
  });

  test('AnotherSceneSavesThePendingEditsToTheOldSceneFirst', async () => {
    let shown = 'a';
    const files = { a: { koi: { initialCount: 30 } }, b: {} };
    const overrides = { a: {}, b: { koi: { tinyEvery: 9 } } };
    const { timers, transport, editor, bridge, saves } = connect({
      get_pond_settings: () => Promise.resolve({ scene: shown, overrides: overrides[shown] }),
    });
    await bridge.ready;
    editor.set('koi.initialCount', 20, 'k');
    await timers.advance(100);
    editor.set('koi.initialCount', 21, 'k');
    shown = 'b';
    transport.emit('scene-file-changed', sceneFile('b', files.b));
    await settle();
    await settle();
    expect(saves().map((call) => call.args)).toEqual([
      { scene: 'a', overrides: { koi: { initialCount: 20 } } },
      { scene: 'a', overrides: { koi: { initialCount: 21 } } },
    ]);
    expect(editor.get('koi.tinyEvery')).toBe(9);
    expect(editor.get('koi.initialCount')).toBe(14);
    expect(editor.availability.get()).toEqual({ canUndo: false, canRedo: false });
    await timers.advance(1000);
    expect(saves()).toHaveLength(2);
  });

  test('AFailedSaveIsResentASecondLaterAndAfterSuccessNotAgain', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    let fail = true;
    const { timers, editor, bridge, saves } = connect({
      save_pond_overrides: () => (fail ? Promise.reject('disk full') : Promise.resolve(null)),
    });
    await bridge.ready;
    editor.set('koi.initialCount', 20, 'k');
    await timers.advance(100);
    expect(error).toHaveBeenCalledWith("couldn't save pond settings", 'disk full');
    fail = false;
    await timers.advance(900);
    expect(saves()).toHaveLength(1);
    await timers.advance(100);
    expect(saves()).toHaveLength(2);
    await timers.advance(5000);
    expect(saves()).toHaveLength(2);
  });

  test('RainUndoKeepsThePreference', async () => {
    const { transport, editor, bridge } = connect();
    setTransport(transport);
    await bridge.ready;
    editor.dispatch('setRain', { on: true });
    editor.dispatch('undo');
    expect(transport.calls.filter((call) => call.command === 'set_pond_rain')).toEqual([
      { command: 'set_pond_rain', args: { on: true } },
    ]);
    expect(editor.meta().rain).toBe(false);
  });
});
