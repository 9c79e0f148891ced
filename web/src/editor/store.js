// The scene editor's store: the live value of every setting, laid together
// from the tree's defaults, the scene file, the weather preset and the user's
// overrides, with an undo history whose steps group the changes of one
// control made in quick succession.
import { TREE, defaultValue, nodeAt, splitPath, valueAt, LEAF_KINDS } from '../tree/tree.js';
import { checkValue } from '../tree/check.js';
import { weatherPreset } from '../tree/presets.js';
import { collectionMax } from './overrides.js';

export const INTERACTION_MS = 550;
export const UNDO_LIMIT = 50;

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const SECTION_IDS = Object.keys(TREE.children);

// The values come from files and the application as parsed JSON, where
// "__proto__" is an ordinary key; assigned to an object it would replace the
// object's prototype (or, merged into it, extend every object's). Such a key
// is never copied or merged.
const PROTOTYPE_KEY = '__proto__';

/** A deep copy of plain JSON data, without any "__proto__" key. */
function copy(value) {
  if (value === null || typeof value !== 'object') return value;
  if (Array.isArray(value)) return value.map(copy);
  const out = {};
  for (const [key, child] of Object.entries(value)) {
    if (key !== PROTOTYPE_KEY) out[key] = copy(child);
  }
  return out;
}

/**
 * Merges `incoming` into `target` and returns the result: objects key by key,
 * lists take the incoming length and merge item by item (both in place, so
 * that readers keep unchanged objects), anything else is a copy of `incoming`.
 */
export function mergeInto(target, incoming) {
  if (isObject(target) && isObject(incoming)) {
    for (const [key, value] of Object.entries(incoming)) {
      if (key !== PROTOTYPE_KEY) target[key] = mergeInto(Object.hasOwn(target, key) ? target[key] : undefined, value);
    }
    return target;
  }
  if (Array.isArray(target) && Array.isArray(incoming)) {
    target.length = incoming.length;
    incoming.forEach((value, position) => {
      target[position] = mergeInto(target[position], value);
    });
    return target;
  }
  return copy(incoming);
}

// Replaces the value at `parts` inside `root` when its parent exists.
function replaceAt(root, parts, value) {
  const parent = valueAt(root, parts.slice(0, -1));
  if (parent === null || typeof parent !== 'object') return false;
  parent[parts.at(-1)] = copy(value);
  return true;
}

// The collections by the path of the setting that says how many items show.
const COUNT_SOURCES = new Map(
  Object.entries(TREE.children)
    .filter(([, node]) => node.kind === 'collection' && node.countFrom)
    .map(([section, node]) => [node.countFrom, { section, node }]),
);

export function createStore({ now = () => Date.now(), random = Math.random } = {}) {
  const live = {};
  let overrides = new Map();
  let scene = {};
  let weatherId = 'sunny';
  let rain = false;
  let undoStack = [];
  let redoStack = [];
  let openInteraction = null;
  let version = 0;
  let metaCache = null;
  const listeners = new Set();

  const notify = () => {
    version += 1;
    for (const listener of [...listeners]) listener();
  };

  const snapshot = () => ({ overrides: new Map([...overrides].map(([k, v]) => [k, copy(v)])), weatherId, rain });
  const restore = (state) => {
    overrides = state.overrides;
    weatherId = state.weatherId;
    rain = state.rain;
  };
  const pushUndo = () => {
    undoStack.push(snapshot());
    if (undoStack.length > UNDO_LIMIT) undoStack.shift();
  };

  function computeSection(section) {
    const value = defaultValue(TREE.children[section]);
    let layered = Object.hasOwn(scene, section) ? mergeInto(value, scene[section]) : value;
    for (const [path, preset] of Object.entries(weatherPreset(weatherId) ?? {})) {
      const parts = splitPath(path);
      if (parts[0] === section) replaceAt({ [section]: layered }, parts, preset);
    }
    const holder = { [section]: layered };
    for (const [path, override] of overrides) {
      const parts = splitPath(path);
      if (parts[0] !== section) continue;
      if (parts.length === 1) holder[section] = mergeInto(holder[section], override);
      else replaceAt(holder, parts, override);
    }
    layered = holder[section];
    live[section] = live[section] === undefined ? layered : mergeInto(live[section], layered);
  }

  const recompute = (sections = SECTION_IDS) => {
    for (const section of sections) computeSection(section);
  };
  const refresh = (sections = SECTION_IDS) => {
    recompute(sections);
    notify();
  };

  const record = (path, value) => {
    overrides.delete(path);
    overrides.set(path, copy(value));
  };

  function grow(path, count) {
    const target = COUNT_SOURCES.get(path);
    if (!target || typeof count !== 'number') return;
    const { section, node } = target;
    if (!node.create) throw new Error(`no item creator for the ${section} collection`);
    const wanted = Math.min(Math.max(0, Math.round(count)), collectionMax(node));
    const list = live[section];
    let grew = false;
    while (list.length < wanted) {
      list.push(node.create(live, random));
      grew = true;
    }
    if (grew || overrides.has(section)) record(section, list);
  }

  function importOverrides(entries, weather, on) {
    overrides = new Map();
    for (const [path, value] of Object.entries(entries ?? {})) {
      const node = nodeAt(path);
      if (!node || node === TREE) continue;
      if (node.kind === 'collection') {
        if (Array.isArray(value)) overrides.set(path, copy(value.slice(0, collectionMax(node))));
      } else if (node.kind === 'group' || node.kind === 'list') {
        overrides.set(path, copy(value));
      } else {
        const checked = checkValue(node, value, live);
        if (checked !== undefined) overrides.set(path, checked);
      }
    }
    weatherId = weather;
    rain = on === true;
    recompute();
  }

  recompute();

  const store = {
    get: (path) => valueAt(live, path),
    set(path, value, key = undefined) {
      const node = nodeAt(path);
      if (!node || !LEAF_KINDS.has(node.kind)) return;
      const checked = checkValue(node, value, live);
      if (checked === undefined) return;
      const parts = splitPath(path);
      const parent = valueAt(live, parts.slice(0, -1));
      if (parent === null || typeof parent !== 'object') return;
      const time = now();
      if (key !== undefined && openInteraction?.key === key && time - openInteraction.at <= INTERACTION_MS) {
        openInteraction.at = time;
      } else {
        pushUndo();
        openInteraction = key === undefined ? null : { key, at: time };
      }
      const last = parts.at(-1);
      parent[last] = Array.isArray(parent[last]) && Array.isArray(checked) ? mergeInto(parent[last], checked) : copy(checked);
      const section = parts[0];
      if (TREE.children[section].kind === 'collection') record(section, live[section]);
      else record(path, checked);
      grow(path, checked);
      redoStack = [];
      notify();
    },
    meta() {
      if (metaCache?.version !== version) {
        metaCache = { version, value: { weather: weatherId, rain, canUndo: undoStack.length > 0, canRedo: redoStack.length > 0 } };
      }
      return metaCache.value;
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    undo() {
      const previous = undoStack.pop();
      if (!previous) return;
      redoStack.push(snapshot());
      openInteraction = null;
      restore(previous);
      refresh();
    },
    redo() {
      const next = redoStack.pop();
      if (!next) return;
      undoStack.push(snapshot());
      openInteraction = null;
      restore(next);
      refresh();
    },
    resetSections(ids) {
      const sections = new Set(ids);
      pushUndo();
      openInteraction = null;
      overrides = new Map([...overrides].filter(([path]) => !sections.has(splitPath(path)[0])));
      redoStack = [];
      refresh([...sections].filter((id) => Object.hasOwn(TREE.children, id)));
    },
    resetAll() {
      pushUndo();
      openInteraction = null;
      overrides = new Map();
      weatherId = 'sunny';
      rain = false;
      redoStack = [];
      refresh();
    },
    setScene(sections) {
      scene = copy(sections ?? {});
      openInteraction = null;
      refresh();
    },
    setRain(on) {
      pushUndo();
      openInteraction = null;
      rain = on === true;
      redoStack = [];
      notify();
    },
    exportOverrides: () => Object.fromEntries([...overrides].map(([path, value]) => [path, copy(value)])),
    importOverrides,
    replaceState(entries, weather, on) {
      importOverrides(entries, weather, on);
      notify();
    },
    /** Forgets every undo and redo step (their states belong to another scene). */
    clearHistory() {
      undoStack = [];
      redoStack = [];
      openInteraction = null;
      notify();
    },
    /** The live values, an object by section (read only). */
    live: () => live,
    get version() {
      return version;
    },
  };
  return store;
}
