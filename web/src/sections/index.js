// The pages of the sidebar's sections, by id.
import { About } from './About.jsx';
import { Displays } from './Displays.jsx';
import { General } from './General.jsx';
import { Life } from './Life.jsx';
import { Power } from './Power.jsx';
import { Resolution } from './Resolution.jsx';
import { Scenes } from './Scenes.jsx';
import { Updates } from './Updates.jsx';
import { Waves } from './Waves.jsx';
import { EDITOR_PAGES } from '../editor/pages.jsx';

export const PAGES = {
  general: General,
  scenes: Scenes,
  life: Life,
  waves: Waves,
  display: Resolution,
  displays: Displays,
  performance: Power,
  updates: Updates,
  about: About,
  ...EDITOR_PAGES,
};
