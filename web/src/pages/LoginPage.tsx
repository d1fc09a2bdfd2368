import { useEffect, useMemo, useState } from "react";
import { useNavigate } from "react-router";
import { Shield } from "lucide-react";
import { fetchGithubUser, isDesktop, openUrl, pollDeviceFlow, startDeviceFlow } from "../bridge/desktop";
import { githubClientId } from "../lib/config";
import { readGithubToken, storeGithubToken } from "../state/secrets";
import { useUserStore } from "../state/userStore";
import { TitleBar } from "../components/TitleBar";
import { createDeviceFlow, type LoginFlowState } from "../components/login/deviceFlow";
import { LoginActions, LoginBrand, LoginFeatureList } from "../components/login/LoginParts";
import { prepareLoginWindow } from "../window/prepare";
import { useOpenDirectoryMenu } from "../components/header/openDirectoryMenu";
import { openRepositoryFolder } from "../components/header/openRepositoryFolder";

export function LoginPage() {
  const navigate = useNavigate();
  const [flow, setFlow] = useState<LoginFlowState>({ status: "idle" });

  const deviceFlow = useMemo(
    () =>
      createDeviceFlow({
        clientId: githubClientId,
        isDesktop,
        start: startDeviceFlow,
        poll: pollDeviceFlow,
        storeToken: storeGithubToken,
        fetchUser: fetchGithubUser,
        setUser: (user) => useUserStore.getState().setUser(user),
        openUrl: (url) => (isDesktop() ? openUrl(url) : Promise.resolve()),
        now: () => Date.now(),
        onState: setFlow,
        onSuccess: () => navigate("/workspace"),
      }),
    [navigate],
  );

  // A notes folder opened from the menu here is used without signing in, as the skip button does.
  useOpenDirectoryMenu(() => {
    void openRepositoryFolder().then((opened) => opened && navigate("/workspace"));
  });

  useEffect(() => {
    if (!isDesktop()) return () => deviceFlow.dispose();
    let live = true;
    prepareLoginWindow().catch(() => {});
    readGithubToken()
      .then((token) => {
        if (live && token) navigate("/workspace");
      })
      .catch(() => {});
    return () => {
      live = false;
      deviceFlow.dispose();
    };
  }, [deviceFlow, navigate]);

  return (
    <div className="flex h-full w-full items-center justify-center bg-app">
      <div className="flex h-[540px] w-[560px] flex-col overflow-hidden rounded-[14px] bg-surface shadow-[0_24px_60px_rgb(31_41_55/0.15)] under-menu-bar:rounded-t-none">
        <TitleBar title="欢迎使用 Quorvex" />
        {/* The card keeps its size: the brand and the footer stay put, and what the device
            code or an error adds makes the pane between them scroll (its bar at the card's edge). */}
        <main className="flex min-h-0 flex-1 flex-col gap-6 overflow-hidden px-[3.5rem] pt-8 pb-6">
          <LoginBrand />
          <div data-login-pane="" className="-mx-[3.5rem] flex min-h-0 flex-col gap-6 overflow-y-auto px-[3.5rem]">
            <LoginActions flow={flow} onLogin={() => void deviceFlow.login()} onSkip={() => navigate("/workspace")} />
            <LoginFeatureList />
          </div>
          <footer className="mt-auto flex shrink-0 items-center justify-center gap-1.5 text-[11px] text-fg-muted">
            <Shield className="size-3" />
            <span>Token 仅保存在本地 · 永不上传</span>
          </footer>
        </main>
      </div>
    </div>
  );
}
