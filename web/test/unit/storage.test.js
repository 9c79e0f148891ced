// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { createEditor } from '../../src/editor/editor.js';
import {
  KEY_MIGRATED,
  KEY_V1,
  KEY_V2,
  configToOverrides,
  migrateStorage,
  overridesToAdopt,
  readJson,
} from '../../src/storage.js';
import { treeDefaults } from '../../src/tree/tree.js';

function memoryStorage(entries = {}) {
  const map = new Map(Object.entries(entries));
  return {
    map,
    getItem: (key) => (map.has(key) ? map.get(key) : null),
    setItem: (key, value) => map.set(key, String(value)),
    removeItem: (key) => map.delete(key),
  };
}

const throwing = {
  getItem() {
    throw new Error('denied');
  },
  setItem() {
    throw new Error('denied');
  },
  removeItem() {
    throw new Error('denied');
  },
};

describe('PageStorage', () => {
  test.each([
    ['throws', throwing],
    ['holds bad JSON', memoryStorage({ [KEY_V2]: '{nope' })],
    ['is missing', memoryStorage()],
  ])('StorageThat %s CountsAsAbsent', (_, storage) => {
    expect(readJson(storage, KEY_V2)).toBeNull();
    const editor = createEditor();
    expect(() => migrateStorage(storage, editor)).not.toThrow();
    expect(editor.snapshot()).toEqual({ overrides: {}, weather: 'sunny', rain: false });
    expect(overridesToAdopt(storage, {})).toBeNull();
  });
});

describe('Migration', () => {
  test('ImportsAValidVersionTwoRecord', () => {
    const storage = memoryStorage({
      [KEY_V2]: JSON.stringify({ version: 2, overrides: { 'koi.initialCount': 9 }, weather: 'mist', rain: 1 }),
    });
    const editor = createEditor();
    migrateStorage(storage, editor);
    expect(editor.snapshot()).toEqual({ overrides: { 'koi.initialCount': 9 }, weather: 'mist', rain: false });
  });

  test('ConvertsAVersionOneRecordWritesVersionTwoAndRemovesIt', () => {
    const config = treeDefaults();
    config.koi.initialCount = 20;
    config.koi.glow.strength = 5; // clamped to 1
    config.koi.eyeColor = 'not a colour'; // dropped
    config['lotus-leaves'] = config['lotus-leaves'].slice(0, 3);
    config['tiny-fish'].palettes[1].body = 0x123456;
    const storage = memoryStorage({
      [KEY_V1]: JSON.stringify({ version: 1, weather: 'rain', rain: true, config }),
    });
    const editor = createEditor();
    migrateStorage(storage, editor);
    const expected = {
      'koi.initialCount': 20,
      'koi.glow.strength': 1,
      'tiny-fish.palettes.1.body': 0x123456,
      'lotus-leaves': config['lotus-leaves'],
    };
    expect(editor.snapshot()).toEqual({ overrides: expected, weather: 'rain', rain: true });
    expect(JSON.parse(storage.map.get(KEY_V2))).toEqual({ version: 2, overrides: expected, weather: 'rain', rain: true });
    expect(storage.map.has(KEY_V1)).toBe(false);
  });

  test('LeavesAVersionOneRecordWithAnUnknownWeather', () => {
    const record = JSON.stringify({ version: 1, weather: 'hail', rain: false, config: {} });
    const storage = memoryStorage({ [KEY_V1]: record });
    const editor = createEditor();
    migrateStorage(storage, editor);
    expect(storage.map.get(KEY_V1)).toBe(record);
    expect(storage.map.has(KEY_V2)).toBe(false);
    expect(editor.snapshot().overrides).toEqual({});
  });

  test('ListsOfOtherLengthsOutsidePlacementsBecomeLeafOverrides', () => {
    const config = { 'koi-palettes': treeDefaults()['koi-palettes'].slice(0, 2) };
    config['koi-palettes'][1] = { ...config['koi-palettes'][1], fin: 0xabcdef };
    expect(configToOverrides(config)).toEqual({ 'koi-palettes.1.fin': 0xabcdef });
    const whole = { 'koi-palettes': treeDefaults()['koi-palettes'] };
    whole['koi-palettes'][0].name = 'Goshiki';
    expect(configToOverrides(whole)).toEqual({ 'koi-palettes': whole['koi-palettes'] });
  });

  test('AdoptsStoredOverridesOnceWhenTheApplicationHasNone', () => {
    const storage = memoryStorage({
      [KEY_V2]: JSON.stringify({ version: 2, overrides: { 'koi.initialCount': 9 }, weather: 'sunny' }),
    });
    expect(overridesToAdopt(storage, {})).toEqual({ 'koi.initialCount': 9 });
    expect(storage.map.get(KEY_MIGRATED)).toBe('1');
    expect(overridesToAdopt(storage, {})).toBeNull();
    expect(storage.map.has(KEY_V2)).toBe(true);
  });

  test.each([
    ['the flag is set', { [KEY_MIGRATED]: '1' }, {}],
    ['the application has overrides', {}, { 'koi.initialCount': 3 }],
  ])('NeverSendsStoredOverridesWhen %s', (_, extra, application) => {
    const storage = memoryStorage({
      [KEY_V2]: JSON.stringify({ version: 2, overrides: { 'koi.initialCount': 9 }, weather: 'sunny' }),
      ...extra,
    });
    expect(overridesToAdopt(storage, application)).toBeNull();
  });

  test('StopsWhenTheFlagCannotBeWritten', () => {
    const storage = memoryStorage({
      [KEY_V2]: JSON.stringify({ version: 2, overrides: { 'koi.initialCount': 9 }, weather: 'sunny' }),
    });
    storage.setItem = () => {
      throw new Error('full');
    };
    expect(overridesToAdopt(storage, {})).toBeNull();
  });
});
