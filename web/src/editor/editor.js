// What the settings pages need of the scene editor: its availability flags
// for the Undo and Redo buttons, undo and redo, the import of stored edits,
// the value at a setting's path and its change, a subscription to changes,
// and the page-level operations by name. Until the editor's store is in
// place this holds the edits without history: nothing can be undone.
import { invoke } from '../bridge/client.js';
import { createHolder } from '../holder.js';
import { defaultValue, nodeAt } from '../tree/tree.js';

export function createEditor() {
  let state = { overrides: {}, weather: 'sunny', rain: false };
  const listeners = new Set();
  const notify = () => {
    for (const listener of [...listeners]) listener();
  };
  const editor = {
    availability: createHolder({ canUndo: false, canRedo: false }),
    importOverrides(overrides, weather, rain) {
      state = { overrides: { ...overrides }, weather, rain };
    },
    snapshot: () => ({ ...state, overrides: { ...state.overrides } }),
    get(path) {
      if (Object.hasOwn(state.overrides, path)) return state.overrides[path];
      const node = nodeAt(path);
      return node ? defaultValue(node) : undefined;
    },
    set(path, value) {
      state.overrides[path] = value;
      notify();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    undo() {},
    redo() {},
    dispatch(name, args = {}) {
      if (name === 'undo') editor.undo();
      else if (name === 'redo') editor.redo();
      else if (name === 'resetAll') state = { ...state, overrides: {}, weather: 'sunny', rain: false };
      else if (name === 'resetSections') {
        const ids = new Set(args.ids ?? []);
        state.overrides = Object.fromEntries(
          Object.entries(state.overrides).filter(([path]) => !ids.has(path.split('.')[0])),
        );
      } else if (name === 'setRain') {
        state.rain = args.on === true;
        invoke('set_pond_rain', { on: args.on === true }).catch((error) => console.error('setting rain failed', error));
      }
      notify();
    },
  };
  return editor;
}
