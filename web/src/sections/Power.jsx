// Power & screensaver: when the pond rests, its frame rate and the screensaver.
import { invoke } from '../bridge/client.js';
import { Button, Notice, Row, SectionCard } from '../controls/controls.jsx';
import { PrefChoice, PrefSwitch } from '../controls/prefs.jsx';
import { FRAME_RATES, PAUSE_MODES, SCREENSAVER_DELAYS } from './options.js';

const startScreensaver = () =>
  invoke('start_screensaver').catch((error) => console.error('starting screensaver failed', error));
const openScreensaverSettings = () =>
  invoke('open_screensaver_settings').catch((error) => console.error('opening screensaver settings failed', error));

export function Power({ prefs }) {
  const mode = PAUSE_MODES.find((entry) => entry.value === prefs.pauseMode);
  return (
    <>
      <SectionCard title="Resting" note="The pond always rests while the display sleeps or is locked.">
        <PrefChoice prefKey="pauseMode" label="Rest the pond" hint={mode?.description} options={PAUSE_MODES} />
        <PrefSwitch
          prefKey="resumeDelay"
          label="Wait before playing again"
          hint="After switching desktops or leaving the overview, the pond waits a full second after things settle before it moves again, instead of a quarter of a second."
        />
        <PrefSwitch
          prefKey="pauseOnBattery"
          label="Pause on battery"
          hint="The pond stays still whenever your computer isn't plugged in, and plays again once it is."
        />
        <PrefChoice
          prefKey="frameRate"
          label="Frame rate"
          hint="Dynamic is best: 20 fps while the pond is idle and 30 while you click or feed. 60, 30 and 20 stay fixed."
          options={FRAME_RATES}
          segmented
        />
      </SectionCard>
      <SectionCard title="Screensaver">
        <Row label="Show the pond now" hint="The pond above everything. Move the mouse or press a key to leave it.">
          <Button onClick={startScreensaver}>Start</Button>
        </Row>
        <PrefChoice
          prefKey="screensaverAfterMinutes"
          label="Start by itself after"
          hint="After this long without keyboard or mouse input."
          options={SCREENSAVER_DELAYS}
        />
      </SectionCard>
      <Notice
        tone="warning"
        title="Turn off your desktop’s screen saver first."
        hint="In your desktop's screen saver and power settings, set the screen saver and turning the display off to Never (or longer than the time chosen here). Otherwise the desktop's own screen saver starts first and the pond never shows. Quorel’s screensaver doesn’t lock your computer."
        action={<Button onClick={openScreensaverSettings}>Open Screen Saver Settings</Button>}
      />
      <div class="scroll-room" />
    </>
  );
}
