// General: how the theme changes, the atmosphere and opening at login.
import { invoke, updatePrefs } from '../bridge/client.js';
import { Row, SectionCard, Switch } from '../controls/controls.jsx';
import { PrefSwitch } from '../controls/prefs.jsx';
import { OtherThemeTiles, TimeTiles } from './ThemeTiles.jsx';

const setSync = (sync, on) =>
  invoke('set_theme_sync', { sync, on }).catch((error) => console.error('changing the theme sync failed', error));

export function General({ prefs, editor }) {
  const theme = prefs.theme;
  const synced = theme === 'auto' || theme === 'system';
  const choose = (value) => updatePrefs({ theme: value });
  return (
    <>
      <SectionCard title="Theme">
        <Row label="Sync with time" hint="Dawn, day, golden hour, dusk and night, following your clock.">
          <Switch on={theme === 'auto'} label="Sync with time" onChange={(on) => setSync('auto', on)} />
        </Row>
        <Row label="Sync with system" hint="Day in light mode, night in dark mode.">
          <Switch on={theme === 'system'} label="Sync with system" onChange={(on) => setSync('system', on)} />
        </Row>
        <div class="tiles-row">
          <TimeTiles theme={theme} disabled={synced} onChoose={choose} />
        </div>
      </SectionCard>
      <SectionCard title="Other themes">
        <div class="tiles-row">
          <OtherThemeTiles theme={theme} disabled={synced} onChoose={choose} />
        </div>
      </SectionCard>
      <SectionCard title="Atmosphere">
        <Row label="Rain" hint="Raindrops ripple the water, whatever the time of day.">
          <Switch on={prefs.rain === true} label="Rain" onChange={(on) => editor.dispatch('setRain', { on })} />
        </Row>
        <PrefSwitch prefKey="fireflies" label="Fireflies" hint="Fireflies glow near the edges at dusk and night." />
        <PrefSwitch
          prefKey="cloudShadows"
          label="Cloud shadows"
          hint="Shadows of passing clouds drift over the pond on sunny days."
        />
      </SectionCard>
      <SectionCard title="Startup">
        <PrefSwitch
          prefKey="launchAtLogin"
          label="Open at login"
          hint="Start Quorel when you log in, so the pond is always there."
        />
      </SectionCard>
    </>
  );
}
