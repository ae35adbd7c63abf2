// Serves com.orvane.DuvozEvirir on the session bus for the Orvane dictation
// application: GrabHotkey keeps a key combination from the focused
// application until ReleaseHotkey, and GetActiveWindow describes the focused
// window as JSON.
//
// This copy is for GNOME Shell 43 and 44, which load an extension as a script
// through the legacy importer; 45 and later load the module version.

const {Gio, Meta, Shell} = imports.gi;

const Main = imports.ui.main;

const BUS_NAME = 'com.orvane.DuvozEvirir';
const OBJECT_PATH = '/com/orvane/DuvozEvirir';

const INTERFACE_XML = `
<node>
  <interface name="com.orvane.DuvozEvirir">
    <method name="GrabHotkey">
      <arg type="u" direction="in" name="id"/>
      <arg type="s" direction="in" name="accelerator"/>
      <arg type="b" direction="out" name="grabbed"/>
    </method>
    <method name="ReleaseHotkey">
      <arg type="u" direction="in" name="id"/>
    </method>
    <method name="GetActiveWindow">
      <arg type="s" direction="out" name="window"/>
    </method>
  </interface>
</node>`;

class HelperService {
    constructor() {
        // Registration id -> the shell's action for the grabbed accelerator.
        this._grabs = new Map();
    }

    GrabHotkey(id, accelerator) {
        // A new grab for an id replaces the one it holds.
        this._release(id);
        const action = global.display.grab_accelerator(accelerator, Meta.KeyBindingFlags.NONE);
        if (action === Meta.KeyBindingAction.NONE)
            return false;
        // Allowed in every mode, so the key never reaches the focused application.
        Main.wm.allowKeybinding(Meta.external_binding_name_for_action(action), Shell.ActionMode.ALL);
        this._grabs.set(id, action);
        return true;
    }

    ReleaseHotkey(id) {
        this._release(id);
    }

    GetActiveWindow() {
        const window = global.display.get_focus_window();
        if (!window)
            return '{}';
        const app = Shell.WindowTracker.get_default().get_window_app(window);
        const description = {
            appId: app ? app.get_id() : null,
            name: app ? app.get_name() : null,
            title: window.get_title(),
            wmClass: window.get_wm_class(),
            gtkApplicationId: window.get_gtk_application_id(),
            pid: window.get_pid(),
        };
        return JSON.stringify(description);
    }

    releaseAll() {
        for (const id of [...this._grabs.keys()])
            this._release(id);
    }

    _release(id) {
        const action = this._grabs.get(id);
        if (action === undefined)
            return;
        this._grabs.delete(id);
        Main.wm.allowKeybinding(Meta.external_binding_name_for_action(action), Shell.ActionMode.NONE);
        global.display.ungrab_accelerator(action);
    }
}

class OrvaneHelperExtension {
    enable() {
        this._service = new HelperService();
        this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE_XML, this._service);
        this._exported.export(Gio.DBus.session, OBJECT_PATH);
        this._nameId = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME, Gio.BusNameOwnerFlags.NONE,
            null, null);
    }

    disable() {
        if (this._nameId) {
            Gio.bus_unown_name(this._nameId);
            this._nameId = 0;
        }
        if (this._exported) {
            this._exported.unexport();
            this._exported = null;
        }
        if (this._service) {
            this._service.releaseAll();
            this._service = null;
        }
    }
}

// Called once by the shell when it loads the extension.
function init() {
    return new OrvaneHelperExtension();
}
