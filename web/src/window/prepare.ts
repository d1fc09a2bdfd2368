import { currentWindow } from "../shell";
import { isDesktop } from "../bridge/desktop";

export async function prepareWorkspaceWindow(): Promise<void> {
  if (!isDesktop()) return;
  await currentWindow.setMinSize(960, 600);
  await currentWindow.maximize();
}

export async function prepareLoginWindow(): Promise<void> {
  if (!isDesktop()) return;
  await currentWindow.setMinSize(560, 540);
  await currentWindow.setSize(560, 540);
  await currentWindow.center();
}
