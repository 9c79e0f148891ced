// The editor's own pages, opened by name rather than from the sidebar: a few
// chosen rows of a part of the scene, and every other setting of that part
// under "Every setting".
import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge/client.js';
import { Row, SectionCard, Select, Switch } from '../controls/controls.jsx';
import { EditorActions } from '../sections/bound.jsx';
import { BoundRow, EverySetting, PalettePicker, useBound } from './controls.jsx';

function editorPage(Page, sections, title) {
  Page.Actions = ({ editor }) => <EditorActions editor={editor} sections={sections} />;
  Page.atOnce = true;
  if (title) Page.title = title;
  return Page;
}

const Rows = ({ editor, rows }) =>
  rows.map(([label, path, hint]) => <BoundRow key={path} editor={editor} path={path} label={label} hint={hint} />);

const HABITS = ['hunger', 'memory', 'spot', 'graze', 'greeting'].map((habit) => `koi-life.${habit}.enabled`);

function sendPreview(index) {
  invoke('pond_preview_family', { index }).catch((error) => console.error("couldn't preview the koi family", error));
}

export function KoiPage({ editor }) {
  const palettes = useBound(editor, 'koi-palettes');
  const count = Array.isArray(palettes) ? palettes.length : 0;
  const [family, setFamily] = useState(0);
  const [only, setOnly] = useState(false);
  const position = Math.min(family, Math.max(0, count - 1));
  const name = palettes?.[position]?.name ?? 'Koi';
  useEffect(() => {
    sendPreview(only ? position : null);
  }, [only, position]);
  useEffect(() => () => sendPreview(null), []);
  const options = (palettes ?? []).map((palette, i) => ({ value: i, label: palette?.name ?? `Koi ${i + 1}` }));
  return (
    <>
      <SectionCard title="Size">
        <Rows
          editor={editor}
          rows={[
            ['Length', 'koi.regularLength'],
            ['Body width', 'koi.regularWidthRatio'],
          ]}
        />
      </SectionCard>
      <SectionCard title="Colors">
        <Row label="Family">
          <Select value={position} options={options} label="Koi family" onChange={setFamily} />
        </Row>
        <Row label={`Show only ${name}`} hint="Every koi in the pond wears this family's colors while you edit.">
          <Switch on={only} label={`Show only ${name}`} onChange={setOnly} />
        </Row>
        {count > 0 && (
          <Rows
            editor={editor}
            rows={[
              ['Body', `koi-palettes.${position}.base`],
              ['Accent', `koi-palettes.${position}.accent`],
              ['Markings', `koi-palettes.${position}.marking`],
              ['Fins', `koi-palettes.${position}.fin`],
            ]}
          />
        )}
      </SectionCard>
      <EverySetting
        editor={editor}
        sections={[
          { path: 'koi', title: 'Koi' },
          ...(count > 0 ? [{ path: `koi-patterns.${position}`, title: `${name} markings` }] : []),
          { path: 'koi-life', title: 'Habits' },
        ]}
        excluded={['koi.initialCount', 'koi.regularLength', 'koi.regularWidthRatio', ...HABITS]}
      />
    </>
  );
}
editorPage(KoiPage, ['koi', 'koi-palettes', 'koi-patterns', 'koi-life'], 'Koi');

const FISH = [
  ['Number of schools', 'tiny-fish.visibleSchoolCount'],
  ['Size', 'tiny-fish.bodyLength'],
  ['Speed', 'tiny-fish.cruiseSpeed'],
  ['Scare distance', 'tiny-fish.flee.reactionRadius', 'How close a ripple must be to startle them.'],
];
const BUTTERFLIES = [
  ['Number of butterflies', 'butterflies.visibleCount'],
  ['Wing size', 'butterflies.wingLength'],
  ['Top speed', 'butterflies.maximumSpeed'],
  ['Flower visits', 'butterflies.flowerVisitChance', 'How often they stop at lotus flowers.'],
];

export function TinyFishPage({ editor }) {
  return (
    <>
      <SectionCard title="Small fish">
        <Rows editor={editor} rows={FISH} />
      </SectionCard>
      <PalettePicker
        editor={editor}
        title="Small fish colors"
        path="tiny-fish.palettes"
        colors={[
          ['Body', 'body'],
          ['Highlight', 'light'],
          ['Accent', 'accent'],
          ['Fins', 'fin'],
          ['Eyes', 'eye'],
        ]}
      />
      <SectionCard title="Butterflies">
        <Rows editor={editor} rows={BUTTERFLIES} />
      </SectionCard>
      <PalettePicker
        editor={editor}
        title="Butterfly colors"
        path="butterflies.palettes"
        colors={[
          ['Wings', 'wing'],
          ['Wing highlight', 'wingLight'],
          ['Accent', 'accent'],
          ['Body', 'body'],
        ]}
      />
      <EverySetting
        editor={editor}
        sections={['tiny-fish', 'tiny-fish-schools', 'butterflies', 'butterfly-spawns'].map((path) => ({ path }))}
        excluded={[...FISH, ...BUTTERFLIES].map(([, path]) => path).concat(['tiny-fish.palettes', 'butterflies.palettes'])}
      />
    </>
  );
}
editorPage(TinyFishPage, ['tiny-fish', 'tiny-fish-schools', 'butterflies', 'butterfly-spawns']);

const POND = [
  ['Deep water', 'pond-bed.deepColor'],
  ['Shallow water', 'pond-bed.shallowColor'],
  ['Tint', 'water.colorTint'],
  ['Clarity', 'water.clarity', 'Higher shows the koi more clearly through the water.'],
];
const SCENE_COLORS = [
  ['Deep water tint', 'pond-bed.deepTint'],
  ['Shallow water tint', 'pond-bed.shallowTint'],
  ['Moving light tint', 'water.currentTint'],
];
const LIGHT = [
  ['Moving light', 'water.showCurrentEffect'],
  ['Click ripple strength', 'ripples.types.touch.initialStrength'],
  ['Raindrops per second', 'ripples.rainEmitter.dropsPerSecond'],
];

export function WaterPage({ editor }) {
  return (
    <>
      <SectionCard title="Pond">
        <Rows editor={editor} rows={POND} />
      </SectionCard>
      <SectionCard title="Scene colors" note="Scenes use these to recolor the pond.">
        <Rows editor={editor} rows={SCENE_COLORS} />
      </SectionCard>
      <SectionCard title="Light & ripples">
        <Rows editor={editor} rows={LIGHT} />
      </SectionCard>
      <EverySetting
        editor={editor}
        sections={['pond-bed', 'water', 'ripples'].map((path) => ({ path }))}
        excluded={[...POND, ...SCENE_COLORS, ...LIGHT].map(([, path]) => path)}
      />
    </>
  );
}
editorPage(WaterPage, ['pond-bed', 'water', 'ripples']);

const LOTUS = [
  ['Leaves', 'lotus.visibleLeafCount'],
  ['Flowers', 'lotus.visibleFlowerCount'],
  ['Leaf size', 'lotus.radiusScale'],
  ['Flower size', 'lotus.flowerRadiusScale'],
];
const DUCKWEED = [
  ['Patches', 'duckweed.visiblePatchCount'],
  ['Smallest leaf', 'duckweed.minimumLeafRadius'],
  ['Largest leaf', 'duckweed.maximumLeafRadius'],
  ['Moves with ripples', 'duckweed.rippleResponse.enabled', ''],
];

export function PlantsPage({ editor }) {
  return (
    <>
      <SectionCard
        title="Lotus"
        note="With a shuffled layout or another amount (General → Lotus & duckweed), those choose the leaves, flowers and patches."
      >
        <Rows editor={editor} rows={LOTUS} />
      </SectionCard>
      <SectionCard title="Duckweed">
        <Rows editor={editor} rows={DUCKWEED} />
      </SectionCard>
      <EverySetting
        editor={editor}
        sections={['lotus', 'lotus-leaves', 'lotus-flowers', 'duckweed', 'duckweed-patches'].map((path) => ({ path }))}
        excluded={[...LOTUS, ...DUCKWEED].map(([, path]) => path)}
      />
    </>
  );
}
editorPage(PlantsPage, ['lotus', 'lotus-leaves', 'lotus-flowers', 'duckweed', 'duckweed-patches'], 'Lotus & duckweed');

const VISITS = [
  ['Minutes between visits', 'visitors.minutesBetween'],
  ['The ball', 'visitors.ball.enabled'],
  ['The goose', 'visitors.goose.enabled'],
];

export function VisitorsPage({ editor }) {
  return (
    <>
      <SectionCard title="Visits" note="Switching visitors on or off, and inviting one now, are under Koi & visitors.">
        <Rows editor={editor} rows={VISITS} />
      </SectionCard>
      <EverySetting
        editor={editor}
        sections={[{ path: 'visitors', title: 'Visitors' }]}
        excluded={['visitors.enabled', ...VISITS.map(([, path]) => path)]}
      />
    </>
  );
}
editorPage(VisitorsPage, ['visitors']);

export const EDITOR_PAGES = {
  koi: KoiPage,
  'tiny-fish': TinyFishPage,
  water: WaterPage,
  plants: PlantsPage,
  visitors: VisitorsPage,
};
