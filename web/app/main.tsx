// Entry module of every window's page. The stylesheet comes out in import order: the font
// faces, the page-wide rules (through the theme), then the keyframes.
import '../ui/assets';
import { boot } from './boot';
import './lazy'; // keeps the modules loaded on first use in the graph, each a script of its own
import '../ui/assets/keyframes.css';
import { holdStillWhenAsked } from './stillPage';
import { watchCaptures } from './captureWatch';

if (import.meta.env.MODE === 'test-build') {
  holdStillWhenAsked();
  watchCaptures();
}
boot();
