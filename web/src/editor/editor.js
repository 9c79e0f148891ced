// What the settings shell needs of the scene editor: its availability flags
// for the Undo and Redo buttons, undo and redo, and the import of stored
// edits. Until the editor's store is in place this holds the imported record
// and has nothing to undo.
import { createHolder } from '../holder.js';

export function createEditor() {
  let state = { overrides: {}, weather: 'sunny', rain: false };
  return {
    availability: createHolder({ canUndo: false, canRedo: false }),
    importOverrides(overrides, weather, rain) {
      state = { overrides: { ...overrides }, weather, rain };
    },
    snapshot: () => ({ ...state, overrides: { ...state.overrides } }),
    undo() {},
    redo() {},
  };
}
