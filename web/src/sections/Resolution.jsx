// Resolution: how finely the pond is drawn.
import { Notice, SectionCard } from '../controls/controls.jsx';
import { PrefChoice, PrefSwitch } from '../controls/prefs.jsx';
import { DETAILS, EDGE_SMOOTHING } from './options.js';

export function Resolution({ prefs }) {
  const retro = prefs.detail === 'pixel';
  return (
    <SectionCard title="Render upscaling">
      <PrefChoice
        prefKey="detail"
        label="Detail"
        hint="Retro is the classic pixel-art look and the lightest. Smooth 2× and 3× draw the pond two or three times finer with soft edges (about 4 or 9 times the pixels). Fit display draws at half or all of the display's own resolution, up to a limit for very large displays."
        options={DETAILS}
      />
      <PrefChoice
        prefKey="antiAliasing"
        label="Edge smoothing"
        hint="Works with any detail but Retro. MSAA smooths only the edges of the koi, small fish, duckweed and visitors; FXAA smooths every edge but softens fine detail a little."
        options={EDGE_SMOOTHING}
        disabled={retro}
      />
      <PrefSwitch
        prefKey="evenPixels"
        label="Even pixels"
        hint="Retro only. On displays the pond's pixels don't divide evenly (many ultrawide, 1440p and 5K ones), keeps every pixel row of the pond the same height, blending one screen pixel at their edges."
        disabled={!retro}
      />
      <Notice tone="info" icon="gauge">
        Anything finer than Retro uses more of the GPU.
      </Notice>
    </SectionCard>
  );
}
