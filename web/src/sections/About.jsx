// About: who made the pond, help, privacy, resetting the pond and the licences.
import { useEffect, useState } from 'preact/hooks';
import { getDistribution, invoke } from '../bridge/client.js';
import { Badge, Button, Notice, Row, SectionCard } from '../controls/controls.jsx';
import { Icon } from '../shell/icons.jsx';
import { useAppVersion } from './Updates.jsx';

const call = (command, args) => invoke(command, args).catch((error) => console.error(`${command} failed`, error));

const TILES = [
  ['Report a problem', 'I read every message.', 'blue', 'chat', () => call('open_support', { faq: false })],
  ['FAQ', 'Common questions.', 'purple', 'question', () => call('open_support', { faq: true })],
  ['Welcome tour', 'See it again.', 'orange', 'wave', () => call('show_welcome')],
];

// The licence text, fetched once per page.
let licences = null;
export function loadLicences(fetcher = fetch) {
  licences ??= fetcher('/licenses.txt').then((response) => {
    if (!response.ok) throw new Error(`licences: ${response.status}`);
    return response.text();
  });
  return licences;
}
export function forgetLicences() {
  licences = null;
}

function Licences() {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState(null);
  useEffect(() => {
    if (!open || text !== null) return;
    loadLicences().then(
      (body) => setText({ body }),
      () => setText({ missing: true }),
    );
  }, [open]);
  return (
    <>
      <Row label="Open-source licenses" hint="Quorel is built with open-source code and fonts.">
        <Button onClick={() => setOpen(!open)}>{open ? 'Hide' : 'Show'}</Button>
      </Row>
      {open && (
        <pre class="licenses">
          {text === null ? 'Loading…' : text.missing ? 'The licence list is not part of this build.' : text.body}
        </pre>
      )}
    </>
  );
}

function ResetAll({ editor }) {
  const [asking, setAsking] = useState(false);
  return (
    <Row
      label="Reset pond settings"
      hint="Koi, water, plants and butterflies return to their defaults. Undo brings them back."
    >
      {asking ? (
        <div class="buttons">
          <Button tone="quiet" onClick={() => setAsking(false)}>
            Cancel
          </Button>
          <Button
            tone="danger"
            onClick={() => {
              editor.dispatch('resetAll');
              setAsking(false);
            }}
          >
            Reset all
          </Button>
        </div>
      ) : (
        <Button onClick={() => setAsking(true)}>Reset all…</Button>
      )}
    </Row>
  );
}

export function About({ editor }) {
  const version = useAppVersion();
  const [distribution, setDistribution] = useState(null);
  useEffect(() => {
    getDistribution().then(setDistribution);
  }, []);
  return (
    <>
      <div class="card about-card">
        <div class="about-banner-frame">
          <img class="about-banner" src="/media/scenes/koi-pond.svg" alt="" />
        </div>
        <img class="about-icon" src="/icon.svg" alt="" width="64" height="64" />
        <div class="app-card-name">Quorel</div>
        <div class="about-line">A living koi pond for your desktop.</div>
        {version && <Badge>{`Version ${version}`}</Badge>}
      </div>
      <div class="about-tiles">
        {TILES.map(([title, text, tint, icon, run]) => (
          <button type="button" key={title} class={`about-tile about-tile-${tint}`} onClick={run}>
            <Icon name={icon} size={20} />
            <strong>{title}</strong>
            <span>{text}</span>
          </button>
        ))}
      </div>
      <Notice
        tone="success"
        icon="shield"
        title="No data collected."
        hint={
          distribution === 'direct'
            ? 'Quorel only contacts its update server, to look for updates.'
            : 'Quorel makes no network connections.'
        }
      >
        Your settings and the pond stay on this computer.
      </Notice>
      <SectionCard title="Pond">
        <ResetAll editor={editor} />
      </SectionCard>
      <SectionCard title="Acknowledgements">
        <Licences />
      </SectionCard>
      <p class="made-with">Made with care, one koi at a time.</p>
    </>
  );
}
About.atOnce = true;
