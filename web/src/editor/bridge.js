// Keeps the editor store and the application's overrides file of the shown
// scene in step: reads the scene file and the overrides, saves edits shortly
// after they are made, and takes in changes made outside the page.
import { invoke as defaultInvoke, listen as defaultListen } from '../bridge/client.js';
import { overridesToAdopt, pageStorage } from '../storage.js';
import { applicationForm, canonicalText, checkScene, flattenOverrides } from './overrides.js';

export const SAVE_DELAY_MS = 100;
export const SAVE_RETRY_MS = 1000;

/**
 * Starts the bridge of `store`. `availability` receives {canUndo, canRedo}
 * after every change. Returns {ready, sceneRead}: promises of the end of the
 * start-up and of the first scene file read.
 */
export function startBridge(store, availability, options = {}) {
  const {
    invoke = defaultInvoke,
    listen = defaultListen,
    storage = pageStorage(),
    setTimer = (run, ms) => setTimeout(run, ms),
    clearTimer = (timer) => clearTimeout(timer),
  } = options;

  let timer = null;
  let sceneName = null;
  let savedText = null;
  let sendingText = null;
  let sceneEventSeen = false;
  let connected = false;

  const publish = () => {
    const { canUndo, canRedo } = store.meta();
    const held = availability.get();
    if (held?.canUndo !== canUndo || held?.canRedo !== canRedo) availability.set({ canUndo, canRedo });
  };

  const arm = (ms) => {
    if (timer === null) timer = setTimer(save, ms);
  };

  function save() {
    timer = null;
    if (!connected) return Promise.resolve();
    const overrides = applicationForm(Object.keys(store.exportOverrides()), store.live());
    const text = canonicalText(overrides);
    if (text === savedText || text === sendingText) return Promise.resolve();
    sendingText = text;
    return invoke('save_pond_overrides', { scene: sceneName, overrides }).then(
      () => {
        savedText = text;
        if (sendingText === text) sendingText = null;
      },
      (error) => {
        if (sendingText === text) sendingText = null;
        console.error("couldn't save pond settings", error);
        arm(SAVE_RETRY_MS);
      },
    );
  }

  // Takes the application's overrides of the shown scene.
  function take(settings, weather, rain, adopted = null) {
    sceneName = settings?.scene ?? null;
    savedText = canonicalText(settings?.overrides ?? {});
    store.replaceState(flattenOverrides(adopted ?? settings?.overrides ?? {}), weather, rain);
  }

  function readSettings() {
    return invoke('get_pond_settings').then(
      (settings) => {
        if (timer !== null) return;
        const text = canonicalText(settings?.overrides ?? {});
        if (text === savedText || text === sendingText) return;
        const { weather, rain } = store.meta();
        take(settings, weather, rain);
      },
      (error) => console.error("couldn't read pond settings", error),
    );
  }

  // Another scene is shown: what is pending belongs to the old one's file,
  // and the history holds the old scene's states.
  async function switchScene() {
    if (timer !== null) {
      clearTimer(timer);
      await save();
    }
    try {
      const settings = await invoke('get_pond_settings');
      const { weather, rain } = store.meta();
      if (timer !== null) {
        clearTimer(timer);
        timer = null;
      }
      take(settings, weather, rain);
      store.clearHistory();
    } catch (error) {
      console.error("couldn't read pond settings", error);
    }
  }

  function takeScene(record) {
    if (!record || typeof record !== 'object') return;
    if (record.scene === null || typeof record.scene !== 'object') {
      console.warn(`scene ${record.id}: ${record.error ?? 'not loaded'}`);
    } else {
      store.setScene(checkScene(record.scene.settings));
    }
  }

  store.subscribe(() => {
    publish();
    arm(SAVE_DELAY_MS);
  });

  const sceneRead = (async () => {
    await listen('scene-file-changed', (record) => {
      sceneEventSeen = true;
      takeScene(record);
      if (connected && typeof record?.id === 'string' && record.id !== sceneName) switchScene();
    });
    try {
      const record = await invoke('get_scene_file');
      if (!sceneEventSeen) takeScene(record);
    } catch (error) {
      console.warn("couldn't load the scene file", error);
    }
  })();

  const ready = (async () => {
    await sceneRead;
    await listen('pond-settings-changed', () => {
      if (connected) readSettings();
    });
    const prefs = await invoke('get_prefs');
    const settings = await invoke('get_pond_settings');
    const adopted = overridesToAdopt(storage, settings?.overrides);
    take(settings, 'sunny', prefs?.rain === true, adopted);
    connected = true;
    publish();
  })().catch((error) => console.error("couldn't connect to the native pond", error));

  return { ready, sceneRead, flush: () => (timer === null ? Promise.resolve() : (clearTimer(timer), save())) };
}
