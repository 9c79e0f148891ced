// @vitest-environment node
import { readFileSync } from 'node:fs';
import { describe, expect, test } from 'vitest';
import { generate, OUTPUT, SCHEMA } from '../../scripts/gen-tree.mjs';
import { CREATORS } from '../../src/tree/creators.js';
import { checkValue } from '../../src/tree/check.js';
import { DESCRIPTIONS, describe as describeSetting } from '../../src/tree/descriptions.js';
import { WEATHER_IDS, WEATHER_PATHS, weatherPreset } from '../../src/tree/presets.js';
import { seededRandom } from '../../src/tree/random.js';
import { LEAF_KINDS, SECTIONS, TREE, nodeAt, readableKey, treeDefaults, valueAt, walk } from '../../src/tree/tree.js';

function census() {
  const leaves = {};
  let groups = 0;
  let lists = 0;
  let collections = 0;
  const visit = (node) => {
    if (node.kind === 'group') {
      groups += 1;
      Object.values(node.children).forEach(visit);
    } else if (node.kind === 'list' || node.kind === 'collection') {
      if (node.kind === 'list') lists += 1;
      else collections += 1;
      visit(node.item);
    } else {
      leaves[node.kind] = (leaves[node.kind] ?? 0) + 1;
    }
  };
  Object.values(TREE.children).forEach(visit);
  return { leaves, groups, lists, collections };
}

describe('ParameterTree', () => {
  test('GeneratedModuleMatchesTheShippedSchema', () => {
    expect(readFileSync(OUTPUT, 'utf8')).toBe(generate(readFileSync(SCHEMA, 'utf8')));
  });

  test('HasTheNineteenSectionsInOrder', () => {
    expect(Object.keys(TREE.children)).toEqual(SECTIONS.map((section) => section.id));
    expect(SECTIONS).toHaveLength(19);
    expect(Object.keys(treeDefaults())).toEqual(SECTIONS.map((section) => section.id));
    expect(SECTIONS.find((section) => section.id === 'koi-patterns').title).toBe('Koi markings');
    expect(SECTIONS.at(-1).title).toBe('Stars and sparkles');
  });

  test('CountsGroupsListsCollectionsAndLeavesByKind', () => {
    const { leaves, groups, lists, collections } = census();
    expect({ groups, lists, collections }).toEqual({ groups: 93, lists: 9, collections: 5 });
    expect(leaves).toEqual({
      num: 442,
      range: 81,
      color: 44,
      bool: 17,
      rgb: 14,
      index: 6,
      choice: 2,
      text: 1,
      vec2: 1,
    });
    expect(Object.values(leaves).reduce((a, b) => a + b)).toBe(608);
  });

  test('KoiPalettesHoldTheSixFamilies', () => {
    const hex = (n) => `#${n.toString(16).padStart(6, '0')}`;
    const palettes = treeDefaults()['koi-palettes'].map((p) => [p.name, hex(p.base), hex(p.accent), hex(p.marking), hex(p.fin)]);
    expect(palettes).toEqual([
      ['Kohaku', '#f1eadb', '#dc4b2f', '#27251f', '#e6ddca'],
      ['Sanke', '#f2ebdc', '#df5032', '#20211f', '#e7dece'],
      ['Showa', '#eee6d5', '#d9482e', '#242622', '#c9bfaa'],
      ['Ogon', '#e7aa31', '#cf7626', '#78431f', '#d9922a'],
      ['Tancho', '#f2ebdc', '#da4430', '#292723', '#e7dece'],
      ['Shiro', '#eae5da', '#252825', '#4f5c5a', '#d7d2c7'],
    ]);
  });

  test.each([
    ['lotus-leaves.7.radius', 'num', 'lotus-leaves[].radius'],
    ['koi-patterns.2.1.color', 'choice', 'koi-patterns[][].color'],
    ['water.windSurface.lens', 'num', 'water.windSurface.lens'],
    ['tiny-fish-schools.0.palette', 'index', 'tiny-fish-schools[].palette'],
  ])('FindsTheNodeAt %s', (path, kind, template) => {
    expect(nodeAt(path)).toMatchObject({ kind, path: template });
  });

  test.each(['lotus-leaves.7.missing', 'koi.nothing', 'light', 'lotus-leaves.radius', 'koi.initialCount.0'])(
    'FindsNothingThroughAMissingKey %s',
    (path) => {
      expect(nodeAt(path)).toBeNull();
    },
  );

  test('WalkVisitsAListsItemOncePerDefaultItem', () => {
    const paths = [];
    walk((node, path) => {
      if (path.startsWith('lotus-leaves.') && LEAF_KINDS.has(node.kind)) paths.push(path);
    });
    expect(paths).toHaveLength(19 * 6);
    expect(paths.slice(0, 2)).toEqual(['lotus-leaves.0.x', 'lotus-leaves.0.y']);
    const patches = [];
    walk((node, path) => {
      if (path.startsWith('koi-patterns.') && node.kind === 'choice') patches.push(path);
    });
    expect(patches).toHaveLength(3 + 4 + 4 + 0 + 1 + 3);
  });

  test('GivesEveryNumericLeafBoundsAndAStep', () => {
    const numeric = (node) => ['num', 'range', 'rgb', 'vec2'].includes(node.kind);
    const visit = (node) => {
      if (node.kind === 'group') return Object.values(node.children).forEach(visit);
      if (node.item) return visit(node.item);
      if (!LEAF_KINDS.has(node.kind)) throw new Error(node.path);
      if (numeric(node)) {
        expect(node.min, node.path).toBeLessThan(node.max);
        expect(node.step, node.path).toBeGreaterThan(0);
        if (node.int) expect(node.step).toBe(1);
      }
    };
    visit(TREE);
    expect(nodeAt('lotus-leaves.0.x')).toMatchObject({ min: -80, max: 560, step: 1 });
    expect(nodeAt('lotus-leaves.0.angle').step).toBe(0.01);
    expect(nodeAt('water.windSurface.shortWave').unit).toBe('px');
  });

  test('NamesUnnamedItemsByTheirListOrTheirReadableKey', () => {
    expect(nodeAt('lotus-leaves').itemLabel).toBe('Leaf');
    expect(nodeAt('koi-patterns.0').itemLabel).toBe('Patch');
    expect(readableKey('regularWidthRatio')).toBe('Regular width ratio');
    expect(readableKey('koi-life')).toBe('Koi life');
  });

  test('EveryLeafAndGroupHasAHelpTextAndEveryTextASetting', () => {
    const described = new Set();
    const bare = [];
    const visit = (node) => {
      if (node !== TREE && (node.kind === 'group' || LEAF_KINDS.has(node.kind))) {
        described.add(node.path);
        if (!/^[A-Z].*\.$/s.test(node.description ?? '')) bare.push(node.path);
      }
      if (node.kind === 'group') Object.values(node.children).forEach(visit);
      if (node.item) visit(node.item);
    };
    visit(TREE);
    expect(bare).toEqual([]);
    expect(described.size).toBe(608 + 93);
    expect(Object.keys(DESCRIPTIONS).filter((path) => !described.has(path))).toEqual([]);
  });

  test('HelpTextsKeepTheGivenWordsAndTellTheMoodsApart', () => {
    expect(nodeAt('water.windSurface.longWave').description).toBe(
      "The longest wave's length. The four wave pairs are spread between the two.",
    );
    expect(nodeAt('water.windSurface.spread').description).toBe('How far the waves fan out around the wind (1 is about ±25°).');
    expect(nodeAt('water.currentBrightness').description).toBe(
      "How bright the water acoustics (the current lines) are: scales all three layers' opacity.",
    );
    expect(nodeAt('koi.playfulMood.turning.maxTurnRate').description).toBe(
      'In the playful mood, the fastest a koi turns, in radians a second.',
    );
    expect(nodeAt('koi.feedingMood.turning.maxTurnRate').description).toBe(
      'While a koi goes for food, the fastest a koi turns, in radians a second.',
    );
    expect(nodeAt('ripples.types.rain.lifetime').description).toBe(nodeAt('ripples.types.goose.lifetime').description);
    expect(nodeAt('ripples.types.rain').description).not.toBe(nodeAt('ripples.types.goose').description);
    expect(describeSetting('koi.nothing')).toBeUndefined();
  });

  test('CollectionsFollowTheirCountSources', () => {
    expect(
      ['tiny-fish-schools', 'lotus-leaves', 'lotus-flowers', 'duckweed-patches', 'butterfly-spawns'].map((id) => {
        const node = nodeAt(id);
        return [node.defaults.length, node.countFrom, node.max];
      }),
    ).toEqual([
      [4, 'tiny-fish.visibleSchoolCount', 32],
      [19, 'lotus.visibleLeafCount', 64],
      [4, 'lotus.visibleFlowerCount', 16],
      [8, 'duckweed.visiblePatchCount', 32],
      [6, 'butterflies.visibleCount', 24],
    ]);
  });
});

describe('ItemCreators', () => {
  const collections = ['tiny-fish-schools', 'lotus-leaves', 'lotus-flowers', 'duckweed-patches', 'butterfly-spawns'];

  test.each(collections)('SeededCreationsOf %s StayInBounds', (id) => {
    const live = treeDefaults();
    const item = nodeAt(id).item;
    for (let seed = 1; seed <= 200; seed += 1) {
      const created = CREATORS[id](live, seededRandom(seed));
      expect(Object.keys(created).sort()).toEqual(Object.keys(item.children).sort());
      for (const [key, value] of Object.entries(created)) {
        expect(checkValue(item.children[key], value, live), `${id}.${key} = ${value}`).toEqual(value);
      }
    }
  });

  test('SeededCreationsRepeat', () => {
    const live = treeDefaults();
    expect(CREATORS['tiny-fish-schools'](live, seededRandom(9))).toEqual(
      CREATORS['tiny-fish-schools'](live, seededRandom(9)),
    );
  });

  test('LotusFlowersGrownWithoutLeavesTakeLeafZero', () => {
    const live = { ...treeDefaults(), 'lotus-leaves': [] };
    for (let seed = 1; seed <= 50; seed += 1) {
      expect(CREATORS['lotus-flowers'](live, seededRandom(seed)).leafIndex).toBe(0);
    }
  });

  test('LotusFlowersStayOnTheVisibleLeaves', () => {
    const live = treeDefaults();
    live.lotus.visibleLeafCount = 3;
    const seen = new Set();
    for (let seed = 1; seed <= 100; seed += 1) seen.add(CREATORS['lotus-flowers'](live, seededRandom(seed)).leafIndex);
    expect([...seen].sort()).toEqual([0, 1, 2]);
  });
});

describe('WeatherPresets', () => {
  test('SunnyIsTheTreeDefaults', () => {
    const defaults = treeDefaults();
    const sunny = weatherPreset('sunny');
    expect(Object.keys(sunny)).toEqual(WEATHER_PATHS);
    for (const path of WEATHER_PATHS) expect(sunny[path]).toEqual(valueAt(defaults, path));
  });

  test.each(WEATHER_IDS)('Preset %s SetsEveryWeatherPathWithinBounds', (id) => {
    const preset = weatherPreset(id);
    expect(Object.keys(preset)).toHaveLength(21);
    for (const [path, value] of Object.entries(preset)) expect(checkValue(nodeAt(path), value)).toEqual(value);
  });

  test('UnknownPresetIsNone', () => {
    expect(weatherPreset('hail')).toBeNull();
  });
});
