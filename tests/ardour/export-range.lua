-- Phase 2: loads the session, lets the plug-ins settle (VELMORA_SETTLE_MS, 4,000 ms unless given),
-- exports VELMORA_START..VELMORA_END (samples) as 24-bit WAV into VELMORA_EXPORT, then waits for the
-- Bounce plug-in to finish (VELMORA_AFTER_MS, 8,000 ms unless given).
ARDOUR.config ():set_hide_dummy_backend (false)
local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
backend:set_sample_rate (48000)
backend:set_buffer_size (1024)
assert (AudioEngine:start (false) == 0, "no audio engine")

local s = load_session (os.getenv ("VELMORA_SESSION"), "check")
assert (s, "no session")
print ("loaded")
ARDOUR.LuaAPI.usleep (1000 * tonumber (os.getenv ("VELMORA_SETTLE_MS") or "4000"))

local e = s:simple_export ()
e:set_name ("ardour")
e:set_folder (os.getenv ("VELMORA_EXPORT"))
e:set_range (tonumber (os.getenv ("VELMORA_START")), tonumber (os.getenv ("VELMORA_END")))
assert (e:set_preset (os.getenv ("VELMORA_PRESET")), "no export preset")
print ("export", e:run_export ())
ARDOUR.LuaAPI.usleep (1000 * tonumber (os.getenv ("VELMORA_AFTER_MS") or "8000"))
print ("exported")
close_session ()
