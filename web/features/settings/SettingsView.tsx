// The settings window: the navigation column with the user, and one page per section. Every change
// is stored here and announced to the other windows; the main window does the cache clearing.
import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Check } from 'lucide-react';
import { changeLanguage } from '../../i18n';
import {
  readSettings,
  type AppSettings,
  type LanguageChoice,
  type MsgFontSize,
  type ThemeMode,
} from '../../platform/prefs';
import { hasSuppressMobilePush } from '../../platform/prefs';
import { currentWindow, emitAll, listenPayload, safeUnlisten } from '../../platform/windows';
import { loadProfile, tenantHost } from '../../session';
import { useTheme, colourVars } from '../../ui/theme';
import {
  Button,
  LogoMark,
  Select,
  SettingRow,
  Toggle,
  WindowControls,
  Kbd,
  buttonProps,
  isMacPlatform,
  cx,
} from '../../ui/components';
import { initialsOf } from '../shell';
import { lockVeilClass } from '../idle-lock';
import { sendTestNotification, syncLaunchAtStartup, toggleLaunchAtStartup, updateSettings } from './model';
import { DevicesSection } from './DevicesSection';
import { StorageSection } from './StorageSection';
import { AboutSection, DocumentViewer, type DocViewer, type LegalSupport } from './AboutSection';
import styles from './SettingsView.module.css';

export type Section = 'general' | 'notif' | 'privacy' | 'storage' | 'appearance' | 'about';

const SECTIONS: ReadonlyArray<{ key: Section; label: string }> = [
  { key: 'general', label: 'nav.general' },
  { key: 'notif', label: 'nav.notifications' },
  { key: 'privacy', label: 'nav.privacy' },
  { key: 'storage', label: 'nav.storage' },
  { key: 'appearance', label: 'nav.appearance' },
  { key: 'about', label: 'nav.about' },
];

const TITLES: Record<Section, string> = {
  general: 'general.title',
  notif: 'notif.title',
  privacy: 'privacy.title',
  storage: 'storage.title',
  appearance: 'appearance.title',
  about: 'nav.about',
};

export const IDLE_CHOICES = [1, 5, 15, 0] as const;
export const LANGUAGE_CHOICES: readonly LanguageChoice[] = ['system', 'tr', 'en', 'fr', 'ru'];
export const FONT_SIZES: Readonly<Record<MsgFontSize, { key: string; px: number }>> = {
  Küçük: { key: 'appearance.fontSize.small', px: 12.5 },
  Normal: { key: 'appearance.fontSize.normal', px: 13.5 },
  Büyük: { key: 'appearance.fontSize.large', px: 14.5 },
};

const ignore = () => {};

/** The settings copy of this view, kept in step with every change of any window. */
function useSettingsCopy(): [AppSettings, (next: AppSettings) => void] {
  const [settings, setSettings] = useState<AppSettings>(() => readSettings());
  useEffect(() => {
    const reload = () => setSettings(readSettings());
    const subs = [listenPayload('settings:changed', reload), listenPayload('auth:changed', reload)];
    void syncLaunchAtStartup().then((next) => next && setSettings(next));
    return () => subs.forEach((sub) => safeUnlisten(sub));
  }, []);
  return [settings, setSettings];
}

function useLockedFlag(): boolean {
  const [locked, setLocked] = useState(false);
  useEffect(() => {
    const sub = listenPayload('lock:changed', (payload) => setLocked(payload?.locked === true));
    // A lock announced before this page listened (a later load, a reload) is asked for again.
    sub.then(() => emitAll('lock:state-req')).catch(ignore);
    return () => safeUnlisten(sub);
  }, []);
  return locked;
}

function Header() {
  const profile = loadProfile();
  const user = profile?.user;
  const host = profile?.host || (profile?.tenant?.slug ? tenantHost(profile.tenant.slug) : '');
  return (
    <div className={styles.account}>
      <div aria-hidden="true" className={styles.initials}>
        {user ? initialsOf(user.name) : '—'}
      </div>
      <div className={styles.who}>
        <div data-testid="settings-user" className={styles.name}>
          {user?.name || 'Varnela'}
        </div>
        <div className={styles.email}>{host}</div>
      </div>
    </div>
  );
}

function Nav(props: { section: Section; onPick: (s: Section) => void }) {
  const { t } = useTranslation('settings');
  return (
    <nav className={styles.nav}>
      <Header />
      {SECTIONS.map((entry) => {
        const current = entry.key === props.section;
        return (
          <div
            key={entry.key}

            data-qa={`settings-nav-${entry.key}`}
            aria-current={current ? 'page' : undefined}
            {...buttonProps(() => props.onPick(entry.key), t(entry.label))}
            className={cx('navItem', styles.navItem, current && styles.current)}
          >
            {t(entry.label)}
          </div>
        );
      })}
    </nav>
  );
}

function Heading(props: { children: ReactNode }) {
  const { i18n } = useTranslation();
  const text = typeof props.children === 'string' ? props.children.toLocaleUpperCase(i18n.language) : props.children;
  return <div className={styles.groupLabel}>{text}</div>;
}

export function Card(props: { children: ReactNode }) {
  return <div className={styles.group}>{props.children}</div>;
}

const SHORTCUTS: ReadonlyArray<{ key: string; keys: (mod: string) => string[] }> = [
  { key: 'shortcuts.quickSwitch', keys: (m) => [m, 'K'] },
  { key: 'shortcuts.newChat', keys: (m) => [m, 'N'] },
  { key: 'shortcuts.searchInChat', keys: (m) => [m, 'F'] },
  { key: 'shortcuts.settings', keys: (m) => [m, ','] },
  { key: 'shortcuts.tabs', keys: (m) => [m, '1 – 3'] },
  { key: 'shortcuts.prevNextChat', keys: (m) => [m, '↑ / ↓'] },
  { key: 'shortcuts.nextUnread', keys: (m) => [m, '⇧', 'U'] },
  { key: 'shortcuts.markRead', keys: (m) => [m, '⇧', 'R'] },
  { key: 'shortcuts.sendNewline', keys: () => ['Enter', '⇧+Enter'] },
  { key: 'shortcuts.closeLayer', keys: () => ['Esc'] },
];

function ShortcutsSection() {
  const { t } = useTranslation('settings');
  const mod = isMacPlatform() ? '⌘' : 'Ctrl';
  return (
    <>
      <Heading>{t('shortcuts.heading')}</Heading>
      <Card>
        {SHORTCUTS.map((row, i) => (
          <div key={row.key} className={cx(styles.shortcut, i === SHORTCUTS.length - 1 && styles.last)}>
            <span className={styles.shortcutName}>{t(row.key)}</span>
            <span className={styles.keys}>
              {row.keys(mod).map((k) => (
                <Kbd key={k}>{k}</Kbd>
              ))}
            </span>
          </div>
        ))}
      </Card>
    </>
  );
}

type Update = (patch: Partial<AppSettings>, toServer?: boolean) => void;

function GeneralSection(props: { settings: AppSettings; update: Update; onLaunch: () => void }) {
  const { t } = useTranslation('settings');
  const { settings } = props;
  const labelOf = (code: LanguageChoice) => t(`general.language.${code}`);
  return (
    <>
      <SettingRow
        label={t('general.launch.label')}
        sub={t('general.launch.sub')}
        control={<Toggle on={settings.launchAtStartup} onChange={props.onLaunch} label={t('general.launch.label')} />}
      />
      <SettingRow
        label={t('general.tray.label')}
        sub={t('general.tray.sub')}
        control={
          <Toggle
            on={settings.minimizeToTray}
            onChange={(on) => props.update({ minimizeToTray: on })}
            label={t('general.tray.label')}
          />
        }
      />
      <SettingRow
        label={t('general.language.label')}
        last
        control={
          <Select
            label={t('general.language.label')}
            value={labelOf(settings.language)}
            options={LANGUAGE_CHOICES.map(labelOf)}
            onChange={(text) => {
              const language = LANGUAGE_CHOICES.find((code) => labelOf(code) === text);
              if (!language) return;
              props.update({ language });
              void changeLanguage(language);
            }}
          />
        }
      />
      <ShortcutsSection />
    </>
  );
}

function NotifSection(props: { settings: AppSettings; update: Update }) {
  const { t } = useTranslation('settings');
  const { settings, update } = props;
  const [testText, setTestText] = useState<string | null>(null);
  const profile = loadProfile();
  const policyLocked = profile?.tenant?.policies?.hideNotificationPreview === true;
  const company = profile?.tenant?.name || t('notif.preview.company');
  const mobilePush = hasSuppressMobilePush(profile?.settings);
  const runTest = () => {
    void sendTestNotification(t('notif.test.notifTitle'), t('notif.test.notifBody'), settings.sound).then((result) =>
      setTestText(t(`notif.test.${result}`)),
    );
  };
  return (
    <>
      <SettingRow
        label={t('notif.sound.label')}
        control={
          <Toggle on={settings.sound} onChange={(on) => update({ sound: on }, true)} label={t('notif.sound.label')} />
        }
      />
      <SettingRow
        label={t('notif.preview.label')}
        sub={policyLocked ? t('notif.preview.subLocked', { sirket: company }) : t('notif.preview.sub')}
        locked={policyLocked}
        control={
          <Toggle
            on={policyLocked ? false : settings.showMessagePreview}
            locked={policyLocked}
            onChange={(on) => update({ showMessagePreview: on }, true)}
            label={t('notif.preview.label')}
          />
        }
      />
      <SettingRow
        label={t('notif.shareMask.label')}
        sub={t('notif.shareMask.sub')}
        control={
          <Toggle
            on={settings.maskNotifsWhileSharing !== false}
            onChange={(on) => update({ maskNotifsWhileSharing: on })}
            label={t('notif.shareMask.label')}
          />
        }
      />
      {mobilePush && (
        <SettingRow
          label={t('notif.mobilePush.label')}
          sub={t('notif.mobilePush.sub')}
          control={
            <Toggle
              on={settings.suppressMobilePushWhenActive === true}
              onChange={(on) => update({ suppressMobilePushWhenActive: on }, true)}
              label={t('notif.mobilePush.label')}
            />
          }
        />
      )}
      <SettingRow
        label={t('notif.test.label')}
        sub={<span data-testid="notif-test-result">{testText ?? t('notif.test.sub')}</span>}
        last
        control={<Button variant="ghost" label={t('common:send')} onClick={runTest} className={styles.testButton} />}
      />
    </>
  );
}

function PrivacySection(props: { settings: AppSettings; update: Update }) {
  const { t } = useTranslation('settings');
  const { settings, update } = props;
  const idleLabel = (minutes: number) =>
    minutes === 0 ? t('privacy.idle.never') : t('privacy.idle.minutes', { count: minutes });
  return (
    <>
      <SettingRow
        label={t('privacy.idle.label')}
        sub={t('privacy.idle.sub')}
        control={
          <Select
            label={t('privacy.idle.label')}
            value={idleLabel(settings.idleMinutes)}
            options={IDLE_CHOICES.map(idleLabel)}
            onChange={(text) => update({ idleMinutes: IDLE_CHOICES.find((m) => idleLabel(m) === text) ?? 5 })}
          />
        }
      />
      <SettingRow
        label={t('privacy.readReceipts.label')}
        sub={t('privacy.readReceipts.sub')}
        control={
          <Toggle
            on={settings.readReceipts}
            onChange={(on) => update({ readReceipts: on }, true)}
            label={t('privacy.readReceipts.label')}
          />
        }
      />
      <SettingRow
        label={t('privacy.online.label')}
        last
        control={
          <Toggle
            on={settings.showOnline}
            onChange={(on) => update({ showOnline: on }, true)}
            label={t('privacy.online.label')}
          />
        }
      />
      <Heading>{t('devices.heading')}</Heading>
      <DevicesSection />
    </>
  );
}

/** Each theme's card, its two halves drawn in the colours of the theme it stands for. */
const THEME_CARDS: ReadonlyArray<{ mode: ThemeMode; key: string; halves: [string, string] }> = [
  { mode: 'light', key: 'appearance.light', halves: [styles.lightPanel, styles.lightSurface] },
  { mode: 'dark', key: 'appearance.dark', halves: [styles.darkWin, styles.darkSurface] },
  { mode: 'system', key: 'appearance.system', halves: [styles.lightPanel, styles.darkSurface] },
];

function AppearanceSection(props: { settings: AppSettings; update: Update; onMode: (m: ThemeMode) => void }) {
  const { t } = useTranslation('settings');
  const { settings } = props;
  const { mode } = useTheme();
  const sizes = Object.keys(FONT_SIZES) as MsgFontSize[];
  const sizeLabel = (size: MsgFontSize) => t(FONT_SIZES[size].key);
  const px = FONT_SIZES[settings.msgFontSize]?.px ?? FONT_SIZES.Normal.px;
  return (
    <>
      <div className={styles.themes}>
        {THEME_CARDS.map((card) => {
          const chosen = card.mode === mode;
          return (
            <div
              key={card.mode}
              data-qa={`theme-${card.mode}`}
              aria-pressed={chosen}
              {...buttonProps(() => props.onMode(card.mode), t(card.key))}
              className={styles.themeCard}
            >
              <div className={cx(styles.preview, chosen && styles.chosen)}>
                <div className={cx(styles.half, card.halves[0])} />
                <div className={cx(styles.half, card.halves[1])} />
                {chosen && (
                  <span className={styles.chosenMark}>
                    <Check size={12} aria-hidden="true" />
                  </span>
                )}
              </div>
              <div className={cx(styles.themeName, chosen && styles.chosenName)}>{t(card.key)}</div>
            </div>
          );
        })}
      </div>
      <SettingRow
        label={t('appearance.fontSize.label')}
        control={
          <Select
            label={t('appearance.fontSize.label')}
            value={sizeLabel(settings.msgFontSize)}
            options={sizes.map(sizeLabel)}
            onChange={(text) => {
              const size = sizes.find((s) => sizeLabel(s) === text);
              if (size) props.update({ msgFontSize: size });
            }}
          />
        }
      />
      <SettingRow
        label={t('appearance.emoticon.label')}
        sub={t('appearance.emoticon.sub')}
        last
        control={
          <Toggle
            on={settings.convertEmoticons}
            onChange={(on) => props.update({ convertEmoticons: on })}
            label={t('appearance.emoticon.label')}
          />
        }
      />
      <div className={styles.sample}>
        <div data-testid="font-preview" className={styles.bubble} style={{ fontSize: px }}>
          {t('appearance.preview')}
        </div>
      </div>
    </>
  );
}

function LockVeil() {
  const { t } = useTranslation('settings');
  return (
    <div
      data-testid="settings-locked"

      className={cx(lockVeilClass, styles.locked)}
    >
      <LogoMark colour="var(--rail-logo)" size={40} />
      <div className={styles.lockedTitle}>{t('locked.title')}</div>
      <div className={styles.lockedText}>{t('locked.sub')}</div>
    </div>
  );
}

/** The root view of the settings window; the legal text renderer comes from the window root. */
export function SettingsView(props: { legal: LegalSupport }) {
  const { t } = useTranslation('settings');
  const { setMode } = useTheme();
  const [section, setSection] = useState<Section>('general');
  const [settings, setSettings] = useSettingsCopy();
  const [viewer, setViewer] = useState<DocViewer | null>(null);
  const locked = useLockedFlag();

  const update = useCallback<Update>(
    (patch, toServer = false) => setSettings(updateSettings(patch, toServer)),
    [setSettings],
  );
  const onLaunch = () => {
    const on = !readSettings().launchAtStartup;
    setSettings({ ...readSettings(), launchAtStartup: on });
    void toggleLaunchAtStartup(on).then(setSettings);
  };
  const onMode = (mode: ThemeMode) => {
    setMode(mode);
    setSettings(readSettings());
  };

  // Escape closes the document first, then hides the window; a close request only hides it.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      setViewer((open) => {
        if (!open) void currentWindow().hide().catch(ignore);
        return null;
      });
    };
    window.addEventListener('keydown', onKey);
    const close = currentWindow().onCloseRequested((event) => {
      event.preventDefault();
      void currentWindow().hide().catch(ignore);
    });
    return () => {
      window.removeEventListener('keydown', onKey);
      safeUnlisten(close);
    };
  }, []);

  let page: ReactNode;
  if (section === 'general') page = <GeneralSection settings={settings} update={update} onLaunch={onLaunch} />;
  else if (section === 'notif') page = <NotifSection settings={settings} update={update} />;
  else if (section === 'privacy') page = <PrivacySection settings={settings} update={update} />;
  else if (section === 'storage') page = <StorageSection />;
  else if (section === 'appearance') page = <AppearanceSection settings={settings} update={update} onMode={onMode} />;
  else page = <AboutSection legal={props.legal} onOpen={setViewer} />;

  const drag = (event: React.MouseEvent) => {
    if (event.button === 0) currentWindow().startDragging().catch(ignore);
  };
  return (
    <div data-window="settings" data-section={section} className={styles.view}>
      <header onMouseDown={drag} className={styles.titleBar}>
        <span className={styles.windowTitle}>{t('window.title')}</span>
        <WindowControls maximizable={false} colour={colourVars.text2} />
      </header>
      <div className={styles.body}>
        <Nav section={section} onPick={setSection} />
        <main className={styles.main}>
          <div className={styles.pageTitle}>{t(TITLES[section])}</div>
          {page}
        </main>
      </div>
      {viewer && <DocumentViewer viewer={viewer} legal={props.legal} onClose={() => setViewer(null)} />}
      {locked && <LockVeil />}
    </div>
  );
}
