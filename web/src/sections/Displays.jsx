// Displays: one pond across the displays or one on each, their arrangement,
// and which displays show a pond.
import { useEffect, useState } from 'preact/hooks';
import { subscribe, updatePrefs } from '../bridge/client.js';
import { Notice, Row, SectionCard, Switch } from '../controls/controls.jsx';
import { PrefChoice } from '../controls/prefs.jsx';
import { Icon } from '../shell/icons.jsx';
import { arrange, crossings, spanPicture } from './arrangement.js';
import { POND_SIZES } from './options.js';
import { DisplaysIllustration } from './illustration.jsx';

const POND_PICTURE = '/media/scenes/koi-pond.svg';

function useDisplays() {
  const [displays, setDisplays] = useState([]);
  useEffect(
    () =>
      subscribe({
        event: 'displays-changed',
        command: 'get_displays',
        deliver: (list) => Array.isArray(list) && setDisplays(list),
        failure: 'reading displays failed',
      }),
    [],
  );
  return displays;
}

/** What a click on a display's switch or map place sends, or null for nothing. */
export function toggledHidden(hidden, displays, id) {
  if (hidden.includes(id)) return hidden.filter((other) => other !== id);
  const shown = displays.filter((d) => !hidden.includes(d.id));
  if (shown.length === 1 && shown[0].id === id) return null;
  return [...hidden, id];
}

function ArrangementMap({ displays, hidden, mode, onToggle }) {
  const map = arrange(displays);
  const shown = displays.filter((d) => !hidden.includes(d.id));
  const span = mode === 'span' ? spanPicture(shown, map) : null;
  const at = (x, y) => ({
    left: map.place({ x, y, width: 0, height: 0 }).left,
    top: map.place({ x, y, width: 0, height: 0 }).top,
  });
  return (
    <div class="arrangement" style={{ width: `${map.width}px`, height: `${map.height}px` }}>
      {displays.map((display, i) => {
        const place = map.places[i];
        const off = hidden.includes(display.id);
        let picture = null;
        if (!off && span) {
          picture = {
            backgroundImage: `url(${POND_PICTURE})`,
            backgroundSize: `${span.width}px ${span.height}px`,
            backgroundPosition: `${span.left - place.left}px ${span.top - place.top}px`,
          };
        } else if (!off) {
          picture = { backgroundImage: `url(${POND_PICTURE})`, backgroundSize: 'cover', backgroundPosition: 'center' };
        }
        return (
          <button
            type="button"
            key={display.id}
            class={off ? 'map-display map-display-off' : 'map-display'}
            title={off ? 'Show the pond on this display' : 'Turn off the pond on this display'}
            style={{
              left: `${place.left}px`,
              top: `${place.top}px`,
              width: `${place.width}px`,
              height: `${place.height}px`,
              ...picture,
            }}
            onClick={() => onToggle(display.id)}
          >
            {display.main && <span class="map-main-bar" />}
            {off && <span class="map-no-pond">No pond</span>}
            <span class="map-name">{display.name}</span>
          </button>
        );
      })}
      {mode === 'span' &&
        crossings(shown).map((marker, i) => {
          const point = at(marker.x, marker.y);
          return (
            <span
              key={i}
              class="map-marker"
              data-direction={marker.direction}
              title="The koi swim through here"
              style={{ left: `${point.left}px`, top: `${point.top}px` }}
            >
              <Icon name={marker.direction === 'left-right' ? 'arrowsLeftRight' : 'arrowsUpDown'} size={11} />
            </span>
          );
        })}
    </div>
  );
}

function ModeCard({ value, title, text, chosen }) {
  return (
    <button
      type="button"
      role="radio"
      aria-checked={chosen ? 'true' : 'false'}
      class={chosen ? 'mode-card mode-card-on' : 'mode-card'}
      onClick={() => updatePrefs({ displayMode: value })}
    >
      <DisplaysIllustration span={value === 'span'} />
      <span class="mode-title">
        <span class={chosen ? 'radio-dot radio-dot-on' : 'radio-dot'} />
        {title}
      </span>
      <span class="mode-text">{text}</span>
    </button>
  );
}

export function Displays({ prefs }) {
  const displays = useDisplays();
  const hidden = Array.isArray(prefs.hiddenDisplays) ? prefs.hiddenDisplays : [];
  const mode = prefs.displayMode;
  const toggle = (id) => {
    const next = toggledHidden(hidden, displays, id);
    if (next) updatePrefs({ hiddenDisplays: next });
  };
  const single = displays.length === 1;
  return (
    <>
      {single && (
        <Notice tone="info" icon="monitor" title="Connect another display">
          to use these settings.
        </Notice>
      )}
      <div class={single ? 'inert-part' : undefined} inert={single ? true : undefined}>
        <SectionCard title="With more than one display">
          <div class="mode-cards" role="radiogroup" aria-label="With more than one display">
            <ModeCard
              value="span"
              title="One pond"
              text="One pond across your displays. The koi swim from one screen to the next."
              chosen={mode === 'span'}
            />
            <ModeCard
              value="separate"
              title="A pond on each display"
              text="Every display has its own pond, with its own koi."
              chosen={mode === 'separate'}
            />
          </div>
          {mode === 'span' && (
            <>
              <Notice tone="warning" icon="gauge" title="Uses more power.">
                It only rests once every display is covered.
              </Notice>
              <PrefChoice
                prefKey="pondSize"
                label="Pond size"
                hint="How big the koi and the pond look. They're the same size on every display, so a larger size shows less of the pond on a small display."
                options={POND_SIZES}
                segmented
              />
            </>
          )}
        </SectionCard>
        {displays.length > 0 && (
          <SectionCard title="Arrangement">
            <ArrangementMap displays={displays} hidden={hidden} mode={mode} onToggle={toggle} />
            <Notice tone="info" icon="gear">
              To move a display, drag it in your desktop's display settings.
            </Notice>
          </SectionCard>
        )}
        <SectionCard title="Displays">
          {displays.map((display) => {
            const on = !hidden.includes(display.id);
            const last = on && toggledHidden(hidden, displays, display.id) === null;
            const label = `${display.name}${display.main ? ' (main)' : ''}`;
            return (
              <Row
                key={display.id}
                label={
                  <>
                    {label}{' '}
                    <span class="display-size">{`${Math.round(display.width)} × ${Math.round(display.height)}`}</span>
                  </>
                }
              >
                <Switch on={on} label={label} disabled={last} onChange={() => toggle(display.id)} />
              </Row>
            );
          })}
          <Notice tone="info" icon="picture">
            Displays without a pond keep their own wallpaper.
          </Notice>
        </SectionCard>
      </div>
    </>
  );
}
