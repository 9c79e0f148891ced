import { describe, expect, test } from 'vitest';
import { createStore } from '../../src/editor/store.js';
import { applicationForm, canonicalText, checkScene, flattenOverrides } from '../../src/editor/overrides.js';
import { seededRandom } from '../../src/tree/random.js';
import { WEATHER_PATHS } from '../../src/tree/presets.js';

function clocked() {
  const clock = { now: 0 };
  const store = createStore({ now: () => clock.now, random: seededRandom(7) });
  return { clock, store };
}

const form = (store) => applicationForm(Object.keys(store.exportOverrides()), store.live());

describe('Store', () => {
  test('OneControlWithin550MsIsOneUndoStep', () => {
    const { clock, store } = clocked();
    const key = JSON.stringify('koi.initialCount');
    for (let count = 15; count <= 20; count += 1) {
      store.set('koi.initialCount', count, key);
      clock.now += 400;
    }
    expect(store.get('koi.initialCount')).toBe(20);
    store.undo();
    expect(store.get('koi.initialCount')).toBe(14);
    expect(store.meta().canUndo).toBe(false);
    expect(store.exportOverrides()).toEqual({});
    expect(form(store)).toEqual({});
  });

  test('TwoControlsWithin550MsAreTwoSteps', () => {
    const { clock, store } = clocked();
    store.set('koi.initialCount', 20, 'a');
    clock.now += 100;
    store.set('koi.tinyEvery', 5, 'b');
    store.undo();
    expect(store.get('koi.tinyEvery')).toBe(2);
    expect(store.get('koi.initialCount')).toBe(20);
    store.undo();
    expect(store.get('koi.initialCount')).toBe(14);
  });

  test('OnlyTheLast50EditsUndo', () => {
    const { store } = clocked();
    for (let i = 0; i < 51; i += 1) store.set('koi.initialCount', i % 2 ? 20 : 30);
    let steps = 0;
    while (store.meta().canUndo) {
      store.undo();
      steps += 1;
    }
    expect(steps).toBe(50);
    expect(store.get('koi.initialCount')).toBe(30);
    store.redo();
    expect(store.meta().canRedo).toBe(true);
  });

  test.each([
    ['koi.initialCount', 2.6, 3],
    ['koi.initialCount', 100, 48],
    ['koi.regularLength', [50, 20], [20, 50]],
    ['koi.shadow.color', '#ABCDEF', 11259375],
  ])('CheckedValueAt %s of %j Is %j', (path, value, stored) => {
    const { store } = clocked();
    store.set(path, value);
    expect(store.get(path)).toEqual(stored);
    expect(store.meta().canUndo).toBe(true);
  });

  test('AFailingValueChangesNothing', () => {
    const { store } = clocked();
    let notified = 0;
    store.subscribe(() => (notified += 1));
    store.set('koi.initialCount', 'twenty', 'k');
    store.set('koi.nothing', 3, 'k');
    expect(store.get('koi.initialCount')).toBe(14);
    expect(store.meta().canUndo).toBe(false);
    expect(notified).toBe(0);
  });

  test('ColoursAreExportedAsLowerCaseText', () => {
    const { store } = clocked();
    store.set('koi.shadow.color', '#ABCDEF');
    expect(form(store)).toEqual({ koi: { shadow: { color: '#abcdef' } } });
  });

  test('MoreLeavesAppendCreatedItemsAndFewerKeepThem', () => {
    const { store } = clocked();
    expect(store.get('lotus-leaves')).toHaveLength(19);
    store.set('lotus.visibleLeafCount', 25, 'n');
    const leaves = store.get('lotus-leaves');
    expect(leaves).toHaveLength(25);
    for (const leaf of leaves.slice(19)) {
      expect(leaf.x).toBeGreaterThanOrEqual(8);
      expect(leaf.x).toBeLessThanOrEqual(472);
      expect(leaf.y).toBeGreaterThanOrEqual(8);
      expect(leaf.y).toBeLessThanOrEqual(262);
    }
    expect(store.exportOverrides()['lotus-leaves']).toEqual(leaves);
    store.set('lotus.visibleLeafCount', 10, 'n');
    expect(store.get('lotus-leaves')).toHaveLength(25);
    expect(store.get('lotus.visibleLeafCount')).toBe(10);
  });

  test('AnEditInsideACollectionRecordsTheWholeList', () => {
    const { store } = clocked();
    store.set('lotus-leaves.3.radius', 22);
    const overrides = store.exportOverrides();
    expect(Object.keys(overrides)).toEqual(['lotus-leaves']);
    expect(overrides['lotus-leaves'][3].radius).toBe(22);
    expect(form(store)['lotus-leaves']).toHaveLength(19);
  });

  test('AnEditInsideAListWritesTheWholeListInTheApplicationForm', () => {
    const { store } = clocked();
    store.set('koi-palettes.2.base', 0x123456);
    expect(Object.keys(store.exportOverrides())).toEqual(['koi-palettes.2.base']);
    const written = form(store)['koi-palettes'];
    expect(written).toHaveLength(6);
    expect(written[2].base).toBe('#123456');
  });

  test('ResetOfASectionRemovesOnlyItsOverridesAndUndoBringsThemBack', () => {
    const { store } = clocked();
    store.set('water.clarity', 0.2);
    store.set('koi.initialCount', 20);
    const clarity = store.get('water.clarity');
    store.resetSections(['water']);
    expect(Object.keys(store.exportOverrides())).toEqual(['koi.initialCount']);
    expect(store.get('water.clarity')).not.toBe(clarity);
    store.undo();
    expect(store.get('water.clarity')).toBe(clarity);
    expect(Object.keys(store.exportOverrides())).toEqual(['water.clarity', 'koi.initialCount']);
  });

  test('ResetAllLeavesSunnyAndNoRain', () => {
    const { store } = clocked();
    store.replaceState({ 'koi.initialCount': 30 }, 'rain', true);
    expect(store.get('pond-bed.deepColor')).not.toEqual(createStore().get('pond-bed.deepColor'));
    store.resetAll();
    expect(store.meta()).toMatchObject({ weather: 'sunny', rain: false });
    expect(store.get('koi.initialCount')).toBe(14);
    expect(store.get('pond-bed.deepColor')).toEqual(createStore().get('pond-bed.deepColor'));
  });

  test('RainIsAHistoryStep', () => {
    const { store } = clocked();
    store.set('koi.initialCount', 20);
    store.setRain(true);
    expect(store.meta().rain).toBe(true);
    store.undo();
    expect(store.meta().rain).toBe(false);
    expect(store.get('koi.initialCount')).toBe(20);
  });

  test('TheSceneLayerLiesUnderTheOverridesAndKeepsTheHistory', () => {
    const { store } = clocked();
    store.set('koi.initialCount', 20);
    store.setScene({ koi: { initialCount: 9, tinyEvery: 4 } });
    expect(store.get('koi.initialCount')).toBe(20);
    expect(store.get('koi.tinyEvery')).toBe(4);
    store.undo();
    expect(store.get('koi.initialCount')).toBe(9);
  });

  test('ImportChecksEveryEntry', () => {
    const { store } = clocked();
    store.importOverrides(
      { 'koi.initialCount': 99, 'koi.unknown': 1, 'koi.tinyEvery': 'x', 'lotus-leaves': new Array(70).fill({ x: 1 }) },
      'sunny',
      false,
    );
    expect(store.exportOverrides()['koi.initialCount']).toBe(48);
    expect(Object.keys(store.exportOverrides())).toEqual(['koi.initialCount', 'lotus-leaves']);
    expect(store.get('lotus-leaves')).toHaveLength(64);
  });

  test('APrototypeKeyInImportedListsReachesNoPrototype', () => {
    const { store } = clocked();
    const entries = JSON.parse(`{
      "koi-palettes": [{"name": "Kohaku", "__proto__": {"polluted": "palette"}}],
      "lotus-leaves": [{"x": 10, "__proto__": {"polluted": "leaf"}}],
      "koi.glow": {"__proto__": {"polluted": "group"}, "strength": 0.5}
    }`);
    store.importOverrides(entries, 'sunny', false);
    store.replaceState(entries, 'sunny', false);
    expect({}.polluted).toBeUndefined();
    for (const path of ['koi-palettes.0', 'lotus-leaves.0', 'koi.glow']) {
      expect(Object.getPrototypeOf(store.get(path)), path).toBe(Object.prototype);
      expect(store.get(path).polluted, path).toBeUndefined();
    }
    expect(store.get('koi-palettes.0.name')).toBe('Kohaku');
    expect(store.get('lotus-leaves.0.x')).toBe(10);
    expect(canonicalText(store.exportOverrides())).not.toContain('__proto__');
    expect(canonicalText(form(store))).not.toContain('polluted');
  });

  test('UnchangedListsKeepTheirObjectAcrossARefresh', () => {
    const { store } = clocked();
    const palettes = store.get('koi-palettes');
    store.set('koi.initialCount', 20);
    store.undo();
    expect(store.get('koi-palettes')).toBe(palettes);
  });
});

describe('Overrides', () => {
  test('CanonicalTextSortsKeys', () => {
    expect(canonicalText({ b: 1, a: [{ d: 1, c: 2 }] })).toBe('{"a":[{"c":2,"d":1}],"b":1}');
  });

  test('FlatteningDropsUnknownKeysAndKeepsListsWhole', () => {
    expect(
      flattenOverrides({
        koi: { initialCount: 20, shadow: { color: '#00ff00' }, nope: 1, food: 3 },
        'lotus-leaves': [{ x: 1 }],
        elsewhere: { a: 1 },
      }),
    ).toEqual({ 'koi.initialCount': 20, 'koi.shadow.color': '#00ff00', 'lotus-leaves': [{ x: 1 }] });
  });

  test('SceneCheckDropsUnknownAndWeatherOwnedKeysAndClamps', () => {
    const water = Object.fromEntries(WEATHER_PATHS.filter((p) => p.startsWith('water.')).map((p) => [p.slice(6), 1]));
    const checked = checkScene({
      koi: { initialCount: 100, unknown: 2, shadow: { color: 5 } },
      water: { ...water, clarity: 0.5 },
      'lotus-leaves': [{ x: 40 }, 'bad'],
      nowhere: {},
    });
    expect(checked.koi).toEqual({ initialCount: 48, shadow: {} });
    expect(checked.water).toEqual({ clarity: 0.5 });
    expect(checked['lotus-leaves'][0]).toMatchObject({ x: 40, radius: 20 });
    expect(checked['lotus-leaves'][1]).toEqual({ x: 0, y: 0, radius: 20, angle: 0, phase: 0, palette: 0 });
    expect(Object.keys(checked)).toEqual(['koi', 'water', 'lotus-leaves']);
  });
});
