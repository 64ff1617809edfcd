// What an update check does with the server's policy and the updater's finding.

export interface VersionPolicy {
  latestVersion: string;
  forceUpdate: boolean;
}

export interface DecisionInput {
  policy: VersionPolicy | null;
  found: { version: string } | null;
  stagedVersion: string | null;
  lastOfferedVersion: string | null;
  isMac: boolean;
  inCall: boolean;
}

export interface UpdateDecision {
  forceWall: boolean;
  markReady: boolean;
  startForced: boolean;
  offerToast: boolean;
  newOfferedVersion: string | null;
  markStaged: boolean;
  stage: boolean;
}

/** The decision table: a forced policy walls the window, an optional update is offered once per version. */
export function updateDecision(input: DecisionInput): UpdateDecision {
  const force = input.policy?.forceUpdate === true;
  const none = {
    forceWall: false,
    markReady: false,
    startForced: false,
    offerToast: false,
    newOfferedVersion: null,
    markStaged: false,
    stage: false,
  };
  if (!input.found) return { ...none, forceWall: force };
  if (force) return { ...none, forceWall: true, markReady: true, startForced: true };
  const offerToast = input.found.version !== input.lastOfferedVersion;
  const markStaged = input.stagedVersion === input.found.version;
  return {
    ...none,
    markReady: true,
    offerToast,
    newOfferedVersion: offerToast ? input.found.version : null,
    markStaged,
    stage: !markStaged && input.isMac && !input.inCall,
  };
}
