// Waves: the wind waves over the pond bed and the water acoustics.
import { prefs as prefsHolder } from '../bridge/prefs.js';
import { updatePrefs } from '../bridge/client.js';
import { Row, SectionCard, Switch } from '../controls/controls.jsx';
import { useHolder } from '../holder.js';
import { EditorActions, TreeSlider, TreeSwitch } from './bound.jsx';

const W = 'water.windSurface.';

const GROUPS = [
  [
    'Waves',
    [
      ['Strength', 'lens', 0, 1.2, 0.01],
      ['Shortest wave', 'shortWave', 6, 40, 0.5, 'px'],
      ['Longest wave', 'longWave', 15, 120, 1, 'px'],
      ['Crest sharpness', 'sharpness', 0, 4, 0.05],
      ['Speed', 'speed', 0, 40, 0.5, 'px/s'],
    ],
  ],
  [
    'Wind',
    [
      ['Direction', 'direction', -180, 180, 1, '°'],
      ['Spread', 'spread', 0, 2, 0.01],
      ['Gust size', 'gustSize', 60, 500, 5, 'px'],
      ['Gust speed', 'gustSpeed', 0, 150, 1, 'px/s'],
      ['Calm between gusts', 'gustContrast', 0, 1, 0.01],
    ],
  ],
  [
    'Look',
    [
      ['Deep water bends more', 'depth', 0, 1, 0.01],
      ['Sheen', 'sheen', 0, 0.3, 0.005],
    ],
  ],
];

export function Waves({ editor }) {
  const held = useHolder(prefsHolder);
  // Shown on until preferences holding the key have arrived.
  const acoustics = held && Object.hasOwn(held, 'waterAcoustics') ? held.waterAcoustics === true : true;
  return (
    <>
      <SectionCard>
        <TreeSwitch
          editor={editor}
          path={`${W}enabled`}
          label="Wind waves"
          hint="Short waves bending the pond bed, like the rain ripples do."
        />
        <Row label="Water acoustics" hint="The bright current lines.">
          <Switch
            on={acoustics}
            label="Water acoustics"
            onChange={(on) => updatePrefs({ waterAcoustics: on })}
          />
        </Row>
        <TreeSlider
          editor={editor}
          path="water.currentBrightness"
          label="Acoustics brightness"
          min={0}
          max={1.5}
          step={0.01}
        />
      </SectionCard>
      {GROUPS.map(([title, rows]) => (
        <SectionCard key={title} title={title}>
          {rows.map(([label, key, min, max, step, unit]) => (
            <TreeSlider
              key={key}
              editor={editor}
              path={W + key}
              label={label}
              min={min}
              max={max}
              step={step}
              unit={unit ?? ''}
            />
          ))}
        </SectionCard>
      ))}
    </>
  );
}
Waves.atOnce = true;
Waves.Actions = ({ editor }) => <EditorActions editor={editor} sections={['water']} />;
