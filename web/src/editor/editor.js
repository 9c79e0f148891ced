// The scene editor as the settings pages use it: the store's values and
// edits, its history, the page-level operations by name, and the
// availability of Undo and Redo for the buttons and shortcuts.
import { invoke } from '../bridge/client.js';
import { createHolder } from '../holder.js';
import { createStore } from './store.js';
import { startBridge } from './bridge.js';

export function createEditor(options = {}) {
  const store = createStore(options);
  const availability = createHolder({ canUndo: false, canRedo: false });
  const publish = () => {
    const { canUndo, canRedo } = store.meta();
    const held = availability.get();
    if (held.canUndo !== canUndo || held.canRedo !== canRedo) availability.set({ canUndo, canRedo });
  };
  store.subscribe(publish);

  // Readers get a value that stays the same object until it changes: the
  // store merges lists and objects in place, so a reader holding the live
  // object could not tell that it changed.
  const read = new Map();
  const get = (path) => {
    const cached = read.get(path);
    if (cached?.version === store.version) return cached.value;
    const value = store.get(path);
    if (value === null || typeof value !== 'object') {
      read.set(path, { version: store.version, value });
      return value;
    }
    const text = JSON.stringify(value);
    if (cached?.text === text) {
      cached.version = store.version;
      return cached.value;
    }
    const held = { version: store.version, text, value: structuredClone(value) };
    read.set(path, held);
    return held.value;
  };
  const editor = {
    store,
    availability,
    get,
    set: store.set,
    subscribe: store.subscribe,
    meta: store.meta,
    undo: store.undo,
    redo: store.redo,
    importOverrides: store.importOverrides,
    snapshot() {
      const { weather, rain } = store.meta();
      return { overrides: store.exportOverrides(), weather, rain };
    },
    /** Connects the store to the application; see startBridge. */
    connect: (bridgeOptions = {}) => startBridge(store, availability, bridgeOptions),
    dispatch(name, args = {}) {
      if (name === 'undo') store.undo();
      else if (name === 'redo') store.redo();
      else if (name === 'resetSections') store.resetSections(args.ids ?? []);
      else if (name === 'resetAll') store.resetAll();
      else if (name === 'setRain') {
        store.setRain(args.on === true);
        invoke('set_pond_rain', { on: args.on === true }).catch((error) => console.error("couldn't set rain", error));
      }
      publish();
    },
  };
  return editor;
}
