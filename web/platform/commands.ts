// The native commands the web interface may call, with their arguments and replies, so that a
// misspelt name, a missing key or a wrong type is a compile error. `NativeCommands` holds the
// program's own 53 commands (called with a JSON argument object of camelCase keys),
// `RawCommands` the two of them that take a byte body with their parameters in headers, and
// `ShellCommands` the shell's own `plugin:` commands that the interface uses.

/** The tray's texts; every member may be left out. The keys are the record's own (snake_case). */
export interface TrayLabels {
  open?: string | null;
  snooze_title?: string | null;
  snooze_30?: string | null;
  snooze_60?: string | null;
  snooze_today?: string | null;
  snooze_forever?: string | null;
  snooze_off?: string | null;
  settings?: string | null;
  quit?: string | null;
}

/** What the tray shows: the unread count, the call and snooze lines and the menu texts. */
export interface TrayState {
  unread: number;
  call_label?: string | null;
  snooze_label?: string | null;
  labels?: TrayLabels | null;
}

/** One message row for the message cache. */
export interface MsgRowIn {
  id: string;
  convId: string;
  seq: number;
  senderId: string;
  senderName?: string | null;
  type: string;
  sentAt: string;
  body: string;
  bodyNorm: string;
  deleted: boolean;
  wire: string;
}

export interface MsgDbStats {
  open: boolean;
  messages: number;
  conversations: number;
  dbBytes: number;
  dbExists: boolean;
  keyExists: boolean;
}

export interface MsgDbRange {
  contiguous: boolean;
  wires: string[];
}

export interface MsgDbConvStats {
  minSeq: number | null;
  maxSeq: number | null;
  count: number;
  backfillDone: boolean;
}

export interface MsgDbSearchItem {
  id: string;
  convId: string;
  seq: number;
  senderId: string;
  senderName: string | null;
  type: string;
  sentAt: string;
  body: string;
}

export interface MsgDbSearchPage {
  total: number;
  items: MsgDbSearchItem[];
}

export interface MediaCacheStats {
  bytes: number;
  files: number;
}

/** Header values of a native request: an object of texts. */
export type HeaderMap = Record<string, string>;

export type MediaTarget = 'camera' | 'microphone' | 'notifications' | (string & {});

type NoArgs = Record<string, never>;
type Command<A, R> = { args: A; reply: R };

/** The program's own commands, called with JSON arguments. */
export interface NativeCommands {
  // Shell, windows and probes.
  idle_ms: Command<NoArgs, number>;
  quit_app: Command<NoArgs, null>;
  main_pong: Command<{ watchdogTitle?: string | null; watchdogBody?: string | null }, null>;
  update_tray: Command<{ state: TrayState }, null>;
  request_attention: Command<NoArgs, null>;
  webview_reload: Command<{ label: string }, null>;
  os_lock_state: Command<NoArgs, boolean>;
  screen_share_ready: Command<NoArgs, boolean>;
  autostart_path_stable: Command<NoArgs, boolean>;
  media_authorization_status: Command<{ target: MediaTarget }, 'granted' | 'denied' | 'unknown'>;
  request_media_access: Command<{ target: MediaTarget }, boolean>;
  open_privacy_settings: Command<{ target: MediaTarget }, null>;
  screen_share_setup: Command<NoArgs, string>;
  screen_feature_dump: Command<NoArgs, string>;
  screen_capture_decision: Command<{ decision: number }, null>;
  // Secrets, settings and notifications.
  secret_get: Command<{ key: string }, string | null>;
  secret_set: Command<{ key: string; value: string }, null>;
  secret_delete: Command<{ key: string }, null>;
  settings_get: Command<NoArgs, string | null>;
  settings_set: Command<{ value: string }, null>;
  notif_show: Command<{ id: string; title: string; body: string; sound?: string | null; action?: string }, boolean>;
  notif_remove: Command<{ ids: string[] }, null>;
  notif_active: Command<NoArgs, string[]>;
  notif_earlier: Command<NoArgs, string[]>;
  // Files.
  reveal_in_folder: Command<{ path: string }, null>;
  save_to_downloads: Command<{ name: string; data: number[] }, string>;
  read_file_for_upload: Command<{ path: string; maxBytes: number | null }, ArrayBuffer>;
  // Native requests and host pins. `api_fetch` answers with the response frame's bytes: one
  // buffer, or the buffers a large frame came in, in order.
  api_fetch: Command<
    {
      method: string;
      url: string;
      headers: HeaderMap;
      body?: string | null;
      followRedirects: boolean;
      cancelId?: string | null;
    },
    ArrayBuffer | ArrayBuffer[]
  >;
  api_fetch_cancel: Command<{ cancelId: string }, null>;
  host_pin_login_target: Command<{ host: string }, string>;
  host_pin_session_set: Command<{ host: string }, string>;
  host_pin_clear: Command<NoArgs, null>;
  // Transfers; a cancelled download answers null. A download given the file's `size` stops past it.
  download_to_file: Command<
    { id: string; url: string; name: string; headers: HeaderMap; size: number | null },
    string | null
  >;
  download_cancel: Command<{ id: string }, null>;
  /** Stops the running upload under the id; it then fails with "yükleme iptal edildi". */
  upload_cancel: Command<{ id: string }, null>;
  // Media cache and media streams.
  // The media cache's puts and reads name the owner of media_cache_ensure_owner; another owner's are refused.
  media_cache_get: Command<{ fileId: string; owner?: string }, ArrayBuffer>;
  media_cache_wipe: Command<NoArgs, null>;
  media_cache_stats: Command<{ owner?: string }, MediaCacheStats>;
  media_cache_ensure_owner: Command<{ owner: string }, null>;
  media_stream_register: Command<{ fileId: string; url: string; auth: string; mime: string }, null>;
  media_stream_stats: Command<NoArgs, Record<string, number>>;
  /** Stops the running voice conversion under the id; it then fails with "the conversion was cancelled". */
  voice_cancel: Command<{ id: string }, null>;
  // Message cache.
  msgdb_open: Command<{ userId: string; slug: string; host: string }, null>;
  msgdb_wipe: Command<NoArgs, null>;
  // Every command below takes the owner key it is asked for; a cache open for another owner refuses it.
  msgdb_stats: Command<{ owner?: string }, MsgDbStats>;
  msgdb_upsert: Command<{ items: MsgRowIn[]; owner?: string }, null>;
  msgdb_range: Command<{ convId: string; fromSeq: number; toSeq: number; owner?: string }, MsgDbRange>;
  msgdb_latest_page: Command<{ convId: string; limit: number; owner?: string }, string[]>;
  msgdb_get_by_id: Command<{ id: string; owner?: string }, string | null>;
  msgdb_gaps: Command<{ convId: string; owner?: string }, Array<[number, number]>>;
  msgdb_conv_stats: Command<{ convId: string; owner?: string }, MsgDbConvStats>;
  msgdb_set_backfill_done: Command<{ convId: string; done: boolean; owner?: string }, null>;
  msgdb_purge_conv: Command<{ convId: string; owner?: string }, null>;
  msgdb_search: Command<
    { matchQ: string; convId?: string | null; limit: number; offset: number; owner?: string },
    MsgDbSearchPage
  >;
}

/** The program's commands that take a byte body; their parameters travel as request headers. */
export interface RawCommands {
  upload_to_url: Command<
    { 'x-up-id': string; 'x-up-url': string; 'x-up-method'?: string; 'x-up-headers'?: string },
    number
  >;
  media_cache_put: Command<{ fileId: string; owner?: string }, null>;
  /** A recorded voice note (WebM/Opus) as AAC in MP4; `voice:progress` events carry the id. */
  voice_to_m4a: Command<{ 'x-voice-id'?: string }, ArrayBuffer>;
}

export interface PhysicalSize {
  width: number;
  height: number;
}
export interface PhysicalPosition {
  x: number;
  y: number;
}
export interface Monitor {
  name: string;
  position: PhysicalPosition;
  size: PhysicalSize;
  scaleFactor: number;
  workArea: { position: PhysicalPosition; size: PhysicalSize };
}

type OnWindow<A = object, R = null> = Command<{ label: string } & A, R>;

/** The shell's own commands that the interface uses. */
export interface ShellCommands {
  'plugin:app|version': Command<NoArgs, string>;
  'plugin:event|listen': Command<{ event: string; id: number }, number | null>;
  'plugin:event|unlisten': Command<{ event: string; id: number }, null>;
  'plugin:event|emit': Command<{ event: string; payload: unknown }, null>;
  'plugin:event|emit_to': Command<{ target: string; event: string; payload: unknown }, null>;
  'plugin:window|get_all_windows': Command<NoArgs, string[]>;
  'plugin:window|show': OnWindow;
  'plugin:window|hide': OnWindow;
  'plugin:window|set_focus': OnWindow;
  'plugin:window|minimize': OnWindow;
  'plugin:window|toggle_maximize': OnWindow;
  'plugin:window|start_dragging': OnWindow;
  'plugin:window|close': OnWindow;
  'plugin:window|is_visible': OnWindow<object, boolean>;
  'plugin:window|outer_size': OnWindow<object, PhysicalSize>;
  'plugin:window|outer_position': OnWindow<object, PhysicalPosition>;
  'plugin:window|set_position': OnWindow<{ x: number; y: number }>;
  'plugin:window|set_always_on_top': OnWindow<{ value: boolean }>;
  'plugin:window|set_title': OnWindow<{ value: string }>;
  'plugin:window|set_badge_count': OnWindow<{ value: number | null }>;
  'plugin:window|current_monitor': OnWindow<object, Monitor | null>;
  'plugin:deep-link|get_current': Command<NoArgs, string[] | null>;
  'plugin:opener|open_url': Command<{ url: string }, null>;
  'plugin:autostart|is_enabled': Command<NoArgs, boolean>;
  'plugin:autostart|enable': Command<NoArgs, null>;
  'plugin:autostart|disable': Command<NoArgs, null>;
  'plugin:notification|is_permission_granted': Command<NoArgs, boolean>;
  'plugin:updater|check': Command<NoArgs, UpdateMetadata | null>;
  'plugin:updater|download': Command<{ rid: number; id: string }, null>;
  'plugin:updater|install': Command<{ rid: number }, null>;
  'plugin:updater|download_and_install': Command<{ rid: number; id: string }, null>;
  'plugin:process|restart': Command<NoArgs, null>;
}

/** The updater's answer for an update newer than the running version. */
export interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: unknown;
}

type JsonCommands = NativeCommands & ShellCommands;

/** A command called with JSON arguments. */
export type CommandName = keyof JsonCommands;
export type CommandArgs<K extends CommandName> = JsonCommands[K]['args'];
export type CommandReply<K extends CommandName> = JsonCommands[K]['reply'];

/** A command called with a byte body and headers. */
export type RawCommandName = keyof RawCommands;
export type RawCommandHeaders<K extends RawCommandName> = RawCommands[K]['args'];
export type RawCommandReply<K extends RawCommandName> = RawCommands[K]['reply'];

/** The argument list of a command: optional when the command reads no required key. */
export type ArgsParam<K extends CommandName> =
  NoArgs extends CommandArgs<K> ? [args?: CommandArgs<K>] : [args: CommandArgs<K>];

/** The names of the program's 53 commands, for checks that the map above is complete. */
export const NATIVE_COMMAND_NAMES = [
  'idle_ms',
  'quit_app',
  'main_pong',
  'update_tray',
  'request_attention',
  'webview_reload',
  'os_lock_state',
  'screen_share_ready',
  'autostart_path_stable',
  'media_authorization_status',
  'request_media_access',
  'open_privacy_settings',
  'screen_share_setup',
  'screen_feature_dump',
  'screen_capture_decision',
  'secret_get',
  'secret_set',
  'secret_delete',
  'settings_get',
  'settings_set',
  'notif_show',
  'notif_remove',
  'notif_active',
  'notif_earlier',
  'reveal_in_folder',
  'save_to_downloads',
  'read_file_for_upload',
  'api_fetch',
  'api_fetch_cancel',
  'host_pin_login_target',
  'host_pin_session_set',
  'host_pin_clear',
  'download_to_file',
  'download_cancel',
  'upload_to_url',
  'upload_cancel',
  'media_cache_get',
  'media_cache_put',
  'media_cache_wipe',
  'media_cache_stats',
  'media_cache_ensure_owner',
  'media_stream_register',
  'media_stream_stats',
  'voice_to_m4a',
  'voice_cancel',
  'msgdb_open',
  'msgdb_wipe',
  'msgdb_stats',
  'msgdb_upsert',
  'msgdb_range',
  'msgdb_latest_page',
  'msgdb_get_by_id',
  'msgdb_gaps',
  'msgdb_conv_stats',
  'msgdb_set_backfill_done',
  'msgdb_purge_conv',
  'msgdb_search',
] as const satisfies readonly (keyof NativeCommands | keyof RawCommands)[];

// Each name of the maps is in the list (the `satisfies` above checks the other direction).
type Listed = (typeof NATIVE_COMMAND_NAMES)[number];
const _everyCommandListed: Record<Exclude<keyof NativeCommands | keyof RawCommands, Listed>, never> = {};
void _everyCommandListed;
