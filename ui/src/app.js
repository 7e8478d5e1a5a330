// The application module: every screen, mounted into the page by the entry.
import { mount } from 'svelte';
import App from './App.svelte';
import './app.css';

export function startApp(target, onReady) {
  return mount(App, { target, props: { onReady } });
}
