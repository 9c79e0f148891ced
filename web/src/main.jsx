import './styles.css';
import { setTransport } from './bridge/client.js';
import { nativeTransport } from './bridge/native.js';
import { start } from './start.jsx';

setTransport(nativeTransport());
start();
