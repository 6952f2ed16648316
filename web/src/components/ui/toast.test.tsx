import { render, screen, waitFor } from "@solidjs/testing-library";
import { setColorMode } from "~/stores/colorMode";
import { deferred } from "~/test/fakeBridge";
import { setPrefersDark } from "~/test/setup";
import { showError, showPromise, showSuccess, showWarning, Toaster } from "./toast";

describe("toasts", () => {
  // First: no toast has been asked for yet in this file.
  it("mounts the toaster with the first toast, which it then shows", async () => {
    render(() => <Toaster />);
    expect(document.querySelector("[data-sonner-toaster]")).toBeNull();
    showWarning("No model selected.");
    expect(await screen.findByText("No model selected.")).toBeTruthy();
    expect(document.querySelector("[data-sonner-toaster]")).toBeTruthy();
  });

  it("shows success, error and warning texts, at most three at once", async () => {
    render(() => <Toaster />);
    showSuccess("Model list refreshed.");
    showError("Error: Not exists");
    showWarning("No model selected.");
    showSuccess("Fourth");
    for (const text of ["Model list refreshed.", "Error: Not exists", "Fourth"]) {
      expect(await screen.findByText(text)).toBeTruthy();
    }
    const visible = document.querySelectorAll('[data-sonner-toast][data-visible="true"]');
    expect(visible.length).toBe(3);
    const types = [...document.querySelectorAll("[data-sonner-toast]")].map((t) => t.getAttribute("data-type"));
    expect(types.sort()).toEqual(["error", "success", "success", "warning", "warning"]);
  });

  it("follows the effective colour mode as its theme", async () => {
    setPrefersDark(true);
    setColorMode("light");
    render(() => <Toaster />);
    showSuccess("themed");
    await screen.findByText("themed");
    const toaster = () => document.querySelector("[data-sonner-toaster]")!;
    expect(toaster().getAttribute("data-sonner-theme")).toBe("light");
    setColorMode("system");
    await waitFor(() => expect(toaster().getAttribute("data-sonner-theme")).toBe("dark"));
  });

  it("reads its loading text while the operation runs, then the result", async () => {
    render(() => <Toaster />);
    const ok = deferred<string>();
    const bad = deferred<string>();
    showPromise(ok.promise, {
      loading: "Deleting model...",
      success: "Model successfully deleted",
      error: (e) => `Deletion failed: ${e}`,
    });
    showPromise(bad.promise, { loading: "Cancel request sent", success: "x", error: (e) => `Error: ${e}` });
    await waitFor(() => expect(screen.getByText("Deleting model...")).toBeTruthy());
    ok.resolve("done");
    bad.reject("denied");
    expect(await screen.findByText("Model successfully deleted")).toBeTruthy();
    expect(await screen.findByText("Error: denied")).toBeTruthy();
  });

  it("keeps a toast that offers Retry after a plain one has gone, and its press runs the action", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      render(() => <Toaster />);
      const retry = vi.fn();
      showError("The agent seed was not saved.", "database is locked", { label: "Retry", onClick: retry });
      showError("Plain failure");
      await screen.findByText("Plain failure");
      vi.advanceTimersByTime(5_000);
      await waitFor(() => expect(screen.queryByText("Plain failure")).toBeNull());
      expect(screen.getByText("The agent seed was not saved.")).toBeTruthy();
      screen.getByRole("button", { name: "Retry" }).click();
      expect(retry).toHaveBeenCalledOnce();
      await waitFor(() => expect(screen.queryByText("The agent seed was not saved.")).toBeNull());
    } finally {
      vi.useRealTimers();
    }
  });
});
