// Every shared component on one page, in the theme and language named by the query
// (?lang=tr|en|fr|ru&theme=light|dark&variant=app|dialog), on the test backend.
import '../../ui/assets/fonts.css';
import { useState, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { useTranslation } from 'react-i18next';
import { Send, Trash2 } from 'lucide-react';
import { setBackend } from '../../platform/native';
import { backendFromConfig, createTestBackend } from '../../platform/testing/testBackend';
import { initI18n } from '../../i18n';
import { ThemeProvider, applyFixedColours, useTheme, fontStack, type ThemeVariant } from '../../ui/theme';
import { CallCrashFallback, CrashFallback } from '../../app/ErrorShield';
import {
  Avatar,
  Button,
  ConfirmDialog,
  ContextMenu,
  DialogHeader,
  Kbd,
  LogoMark,
  MarkedUnreadDot,
  MentionBadge,
  Modal,
  PresenceAvatar,
  SearchField,
  Select,
  SettingRow,
  Toggle,
  UnreadBadge,
  bindAppStore,
  shortcutLabel,
} from '../../ui/components';

declare global {
  interface Window {
    __showMenuAt?: (at: { x: number; y: number } | null) => void;
  }
}

const query = new URLSearchParams(location.search);
const lang = query.get('lang') ?? 'tr';
const theme = query.get('theme') ?? 'light';
const variant = (query.get('variant') ?? 'app') as ThemeVariant;

const backend = window.__VARNELA_TEST_BACKEND__
  ? backendFromConfig(window.__VARNELA_TEST_BACKEND__)
  : createTestBackend({ label: 'main', handlers: { settings_get: () => null, settings_set: () => null } });
window.__VARNELA_TEST__ = backend;
setBackend(backend);
localStorage.setItem('varnela.settings', JSON.stringify({ language: lang, themeMode: theme }));

bindAppStore({
  usePresence: (userId) => (userId === 'u-dnd' ? { online: true, status: 'dnd' } : undefined),
  useConfirm: () => null,
});

// A box that holds fixed layers (modal veil, menu) inside itself.
function Stage(props: { height: number; children: ReactNode }) {
  const { t } = useTheme();
  return (
    <div
      style={{
        position: 'relative',
        height: props.height,
        transform: 'translateZ(0)',
        overflow: 'hidden',
        borderRadius: 12,
        border: `0.5px dashed ${t.border}`,
        background: t.chat,
      }}
    >
      {props.children}
    </div>
  );
}

function Section(props: { title: string; children: ReactNode }) {
  const { t } = useTheme();
  return (
    <section data-section={props.title} style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
      <h2 style={{ fontSize: 11, fontWeight: 600, letterSpacing: 0.6, color: t.muted }}>{props.title}</h2>
      {props.children}
    </section>
  );
}

const row = { display: 'flex', alignItems: 'center', gap: 14, flexWrap: 'wrap' as const };

function Gallery() {
  const { t, dark, mode } = useTheme();
  const { t: tr } = useTranslation('settings');
  const { t: tc } = useTranslation('common');
  const { t: tch } = useTranslation('chat');
  const [on, setOn] = useState(true);
  const [search, setSearch] = useState('');
  const idleOptions = [1, 5, 15].map((count) => tr('privacy.idle.minutes', { count })).concat(tr('privacy.idle.never'));
  const [idle, setIdle] = useState(idleOptions[1]);
  // Browser tests open a menu anywhere in the window through this hook.
  const [edgeMenu, setEdgeMenu] = useState<{ x: number; y: number } | null>(null);
  window.__showMenuAt = setEdgeMenu;
  const confirmPreview = {
    title: tch('list.deleteTitle'),
    body: tch('list.deleteBody', { ad: 'Ayşe Yılmaz' }),
    actionLabel: tch('list.deleteAction'),
    onConfirm: () => {},
  };

  return (
    <main
      data-theme-dark={dark ? '1' : '0'}
      data-mode={mode}
      style={{
        minHeight: '100%',
        background: t.win,
        color: t.text,
        fontFamily: fontStack,
        padding: 24,
        display: 'grid',
        gridTemplateColumns: 'repeat(2, minmax(0, 1fr))',
        alignContent: 'start',
        gap: 28,
      }}
    >
      <Section title="LogoMark">
        <div style={row}>
          <LogoMark colour={t.brand} />
          <LogoMark colour={t.brand} size={28} strokeWidth={2.6} />
          <span style={{ background: '#072A33', padding: 8, borderRadius: 10, display: 'inline-flex' }}>
            <LogoMark colour="#7FC4C9" size={24} />
          </span>
        </div>
      </Section>

      <Section title="Avatar">
        <div style={row}>
          <Avatar initials="AY" online status="available" />
          <Avatar initials="MK" online status="away" />
          <Avatar initials="ZD" online status="busy" />
          <Avatar initials="EÖ" online status="dnd" size={44} />
          <Avatar initials="CŞ" online status="öğle arası" />
          <Avatar initials="İI" online={false} />
          <Avatar initials="G" group size={44} />
          <PresenceAvatar initials="PD" userId="u-dnd" />
          <Avatar initials="XX" imageUrl="/does-not-exist.png" online status="available" />
        </div>
      </Section>

      <Section title="Badges">
        <div style={row}>
          <UnreadBadge count={3} />
          <UnreadBadge count={128} />
          <UnreadBadge count={0} />
          <MentionBadge />
          <MarkedUnreadDot />
          <UnreadBadge count={7} size={20} />
        </div>
      </Section>

      <Section title="Button">
        <div style={row}>
          <Button label={tc('send')} icon={Send} onClick={() => {}} />
          <Button label={tc('saving')} disabled />
          <Button label={tch('list.deleteAction')} variant="danger" icon={Trash2} onClick={() => {}} />
          <Button label={tc('cancel')} variant="ghost" onClick={() => {}} />
        </div>
      </Section>

      <Section title="Toggle · SettingRow · Select · Kbd">
        <div style={{ background: t.surface, borderRadius: 12, padding: '0 14px', border: `0.5px solid ${t.border}` }}>
          <SettingRow
            label={tr('notif.sound.label')}
            control={<Toggle on={on} onChange={setOn} label={tr('notif.sound.label')} />}
          />
          <SettingRow
            label={tr('privacy.idle.label')}
            sub={tr('privacy.idle.sub')}
            control={<Select value={idle} options={idleOptions} onChange={setIdle} label={tr('privacy.idle.label')} />}
          />
          <SettingRow
            label={tr('notif.preview.label')}
            sub={tr('notif.preview.subLocked', { sirket: 'Acme' })}
            locked
            control={<Toggle on={false} locked label={tr('notif.preview.label')} />}
          />
          <SettingRow
            label={tr('shortcuts.quickSwitch')}
            last
            control={
              <span style={{ display: 'inline-flex', gap: 4 }}>
                <Kbd>{shortcutLabel('K', false)}</Kbd>
                <Kbd>esc</Kbd>
              </span>
            }
          />
        </div>
      </Section>

      <Section title="SearchField">
        <div style={{ background: t.panel, borderRadius: 12, paddingBottom: 10 }}>
          <SearchField value={search} onChange={setSearch} />
        </div>
      </Section>

      <Section title="Modal · DialogHeader">
        <Stage height={250}>
          <Modal width={380} onClose={() => {}} label={tc('newGroup.newChat')}>
            <DialogHeader title={tc('newGroup.newChat')} onBack={() => {}} onClose={() => {}} />
            <div style={{ padding: 16, fontSize: 13, color: t.text2 }}>{tc('newGroup.selfNoteSub')}</div>
          </Modal>
        </Stage>
      </Section>

      <Section title="ContextMenu">
        <Stage height={250}>
          <ContextMenu position={{ x: 24, y: 20 }} onClose={() => {}} closeOnScroll={false}>
            {[tch('action.reply'), tch('action.forward'), tch('action.copy'), tch('list.markUnread')].map((label) => (
              <div
                key={label}
                role="menuitem"
                style={{ padding: '7px 10px', fontSize: 13, color: t.text, borderRadius: 6 }}
              >
                {label}
              </div>
            ))}
          </ContextMenu>
        </Stage>
      </Section>

      <Section title="ConfirmDialog">
        <Stage height={250}>
          <ConfirmPreview request={confirmPreview} />
        </Stage>
      </Section>

      {edgeMenu && (
        <ContextMenu position={edgeMenu} onClose={() => setEdgeMenu(null)}>
          <div data-edge-menu="" style={{ width: 180, height: 120 }} />
        </ContextMenu>
      )}

      <Section title="CrashFallback · CallCrashFallback">
        <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 10 }}>
          <div style={{ height: 250, borderRadius: 12, overflow: 'hidden' }}>
            <CrashFallback reload={() => {}} />
          </div>
          <div style={{ height: 250 }}>
            <CallCrashFallback label="call-video" />
          </div>
        </div>
      </Section>
    </main>
  );
}

// The dialog as the store would mount it, with a request of its own.
function ConfirmPreview(props: {
  request: { title: string; body: string; actionLabel: string; onConfirm: () => void };
}) {
  bindAppStore({
    usePresence: (userId) => (userId === 'u-dnd' ? { online: true, status: 'dnd' } : undefined),
    useConfirm: () => props.request,
  });
  return <ConfirmDialog />;
}

void (async () => {
  await initI18n();
  applyFixedColours(document.documentElement);
  createRoot(document.getElementById('root')!).render(
    <ThemeProvider variant={variant}>
      <Gallery />
    </ThemeProvider>,
  );
  document.body.dataset.ready = '1';
})();
