// Controls bound to one preference: they show the held value and send each
// change at once with only their key; the shown value moves only when the
// application sends the new preferences back.
import { prefs } from '../bridge/prefs.js';
import { updatePrefs } from '../bridge/client.js';
import { useHolder } from '../holder.js';
import { Row, Select, Segmented, Slider, Switch } from './controls.jsx';

function usePref(prefKey, holder) {
  const held = useHolder(holder);
  return held ? held[prefKey] : undefined;
}

const send = (prefKey) => (value) => updatePrefs({ [prefKey]: value });

export function PrefSwitch({ prefKey, label, hint, disabled, holder = prefs }) {
  const value = usePref(prefKey, holder);
  return (
    <Row label={label} hint={hint} disabled={disabled}>
      <Switch on={value === true} label={label} disabled={disabled} onChange={send(prefKey)} />
    </Row>
  );
}

export function PrefSlider({ prefKey, label, hint, min, max, step, unit, disabled, holder = prefs }) {
  const value = usePref(prefKey, holder);
  return (
    <Row label={label} hint={hint} stacked disabled={disabled}>
      <Slider
        value={value ?? min}
        min={min}
        max={max}
        step={step}
        unit={unit}
        label={label}
        disabled={disabled}
        onChange={send(prefKey)}
      />
    </Row>
  );
}

export function PrefChoice({ prefKey, label, hint, options, segmented = false, holder = prefs }) {
  const value = usePref(prefKey, holder);
  const Control = segmented ? Segmented : Select;
  return (
    <Row label={label} hint={hint}>
      <Control value={value} options={options} label={label} onChange={send(prefKey)} />
    </Row>
  );
}
