// The shared interface components.
export { LogoMark } from './LogoMark';
export { Avatar, PresenceAvatar, presenceKind, type AvatarProps, type PresenceKind } from './Avatar';
export { UnreadBadge, MentionBadge, MarkedUnreadDot } from './Badges';
export { Button, Toggle, SettingRow, Select, Kbd, type ButtonVariant } from './Controls';
export { Modal, DialogHeader, NoticeHead, ConfirmDialog, wallCardClass } from './Modal';
export { SearchField } from './SearchField';
export { ContextMenu, placeMenu } from './ContextMenu';
export { WindowControls } from './WindowControls';
export { IconButton } from './IconButton';
export { MenuRow } from './MenuRow';
export { useEscape, buttonProps } from './a11y';
export { useFocusReturn, useModalFocus, useMenuKeys, usePanelFocus, useTabKeys, markKeyboardFocus } from './focus';
export { trLower, shortcutLabel, isMacPlatform, shownName } from './text';
export { cx } from './classes';
export { NameText } from './NameText';
export { usePressOutside } from './usePressOutside';
export {
  bindAppStore,
  appStore,
  type AppStoreLink,
  type AvatarKind,
  type ConfirmRequest,
  type PresenceEntry,
} from './storeLink';
export { TabHero, SidePanel } from './TabLayout';
export { BareInput } from './BareInput';
export { TextInput, TextArea } from './TextInput';
export { CallFrame } from './CallFrame';
export { EmptyPane } from './EmptyPane';
export { PersonRow } from './PersonRow';
export { FileRow } from './FileRow';
