// Koi & visitors: the number and mood of the koi, their habits and the visitors.
import { invoke } from '../bridge/client.js';
import { Button, Row, SectionCard } from '../controls/controls.jsx';
import { PrefChoice, PrefSwitch } from '../controls/prefs.jsx';
import { EditorActions, TreeSlider, TreeSwitch } from './bound.jsx';
import { KOI_MOODS } from './options.js';

const visitor = (action) =>
  invoke('pond_visitor', { action }).catch((error) => console.error("couldn't send the visitor", error));

const HABITS = [
  ['Hunger', 'koi-life.hunger.enabled'],
  ['Morning greeting', 'koi-life.greeting.enabled'],
  ['Favourite things', 'koi-life.favourites.enabled'],
  ['Visit your feeding spot', 'koi-life.spot.enabled'],
  ['Graze on duckweed', 'koi-life.graze.enabled'],
];

export function Life({ editor }) {
  return (
    <>
      <SectionCard title="Koi">
        <TreeSlider editor={editor} path="koi.initialCount" label="Number of koi" min={0} max={48} step={1} />
        <PrefChoice
          prefKey="koiMood"
          label="Mood"
          hint="Playful koi dart and loop; calm koi glide and linger."
          options={KOI_MOODS}
          segmented
        />
        <PrefSwitch
          prefKey="callOnClick"
          label="Come when you click"
          hint="Click the empty desktop and the koi swim over."
        />
        <PrefSwitch
          prefKey="feedOnOptionClick"
          label="Feed with Alt-click"
          hint="Alt-click the empty desktop to drop a handful of food."
        />
      </SectionCard>
      <SectionCard title="Habits">
        {HABITS.map(([label, path]) => (
          <TreeSwitch key={path} editor={editor} path={path} label={label} />
        ))}
      </SectionCard>
      <SectionCard title="Visitors">
        <TreeSwitch
          editor={editor}
          path="visitors.enabled"
          label="Visitors"
          hint="Now and then a temari ball drops in or a goose paddles by."
        />
        <Row label="Ball" hint="Koi bump it, and a click beside it flicks it away.">
          <Button onClick={() => visitor({ action: 'spawn', kind: 'ball' })}>Drop a temari ball</Button>
        </Row>
        <Row label="Goose" hint="Koi follow it in a loose trail. They never bite it.">
          <Button onClick={() => visitor({ action: 'spawn', kind: 'goose' })}>Invite the goose</Button>
        </Row>
        <Row label="Everyone" hint="The ball and the goose drift or paddle out of view.">
          <Button tone="quiet" onClick={() => visitor({ action: 'clear' })}>
            Clear visitors
          </Button>
        </Row>
      </SectionCard>
    </>
  );
}
Life.Actions = ({ editor }) => <EditorActions editor={editor} sections={['koi-life']} />;
