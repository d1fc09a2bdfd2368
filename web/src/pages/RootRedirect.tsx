import { useEffect, useState } from "react";
import { Navigate, useNavigate } from "react-router";
import { LoaderCircle } from "lucide-react";
import { isDesktop } from "../bridge/desktop";
import { takeStartupTokenRead } from "../state/secrets";
import { useUserStore } from "../state/userStore";

const isRootHash = () => ["", "#", "#/"].includes(window.location.hash);

export function RootRedirect() {
  const navigate = useNavigate();
  const [desktop] = useState(isDesktop);

  useEffect(() => {
    if (!desktop) return;
    let live = true;
    takeStartupTokenRead()
      .then(
        (token) => {
          // The token is gone (removed from the store outside the application):
          // so is the signed-in user, whom the header would otherwise still show.
          if (!token && live) useUserStore.getState().clearUser();
          return !!token;
        },
        () => false,
      )
      .then((signedIn) => {
        // Left for another route meanwhile (whose code may still be loading,
        // so this screen is still shown): that choice stands.
        if (live && isRootHash()) navigate(signedIn ? "/workspace" : "/login/github", { replace: true });
      });
    return () => {
      live = false;
    };
  }, [desktop, navigate]);

  if (!desktop) return <Navigate to="/workspace" replace />;
  return (
    <div className="flex h-full w-full items-center justify-center gap-2 bg-app text-[12px] text-fg-muted">
      <LoaderCircle className="size-4 animate-spin" />
      <span>正在准备 Quorvex…</span>
    </div>
  );
}
