// The shapes of a message row and a conversation row as the store keeps them.

type Rec = Record<string, unknown>;

export interface Mention {
  userId: string;
  offset: number;
  length: number;
}

export interface ReactionSummary {
  emoji: string;
  count: number;
  mine: boolean;
}

export interface SystemEvent {
  kind: string;
  params?: Rec;
}

export type OwnState = 'queued' | 'sending' | 'sent' | 'delivered' | 'read' | 'failed';

export interface ViewFile {
  fileId?: string;
  name: string;
  size: string;
  sizeBytes?: number;
  mime?: string;
  progress?: number;
  voice?: true;
  durationMs?: number;
  waveform?: number[];
  failed?: true;
}

export interface ViewImage {
  fileId?: string;
  color: string;
  label?: string;
  sizeBytes?: number;
}

export interface ViewReply {
  id?: string;
  name?: string;
  text?: string;
  hidden?: true;
}

export interface ViewMessage {
  id: string;
  seq?: number;
  in: boolean;
  senderId: string;
  who?: string;
  text?: string;
  file?: ViewFile;
  img?: ViewImage;
  reply?: ViewReply;
  system?: SystemEvent;
  time: string;
  sentAt: string;
  state?: OwnState;
  cmid?: string;
  forwardOf?: string;
  forwardedFrom?: string;
  editedAt?: string;
  deletedAt?: string;
  reactions?: ReactionSummary[];
  mentions?: Mention[];
  deliveredAt?: string;
  readAt?: string;
}

export interface ChatItem {
  id: string;
  type: 'direct' | 'group';
  name: string;
  title?: string;
  initials: string;
  group?: true;
  members?: number;
  myRole?: string;
  peerUserId?: string;
  avatarUrl: string | null;
  pinned?: true;
  muted?: true;
  archived?: true;
  favorite?: true;
  markedUnread?: true;
  unreadMention?: true;
  mutedUntil?: string;
  unread: number;
  last: string;
  time: string;
  lastSeq: number;
  myLastReadSeq: number;
  minDeliveredSeq: number;
  minReadSeq: number;
  lastActivityAt?: string;
  historyFromSeq?: number;
  online?: boolean;
  status?: string | null;
}
