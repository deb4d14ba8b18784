-- Phase 1: a session of VELMORA_TRACKS tracks (3 unless given; each track: a noise generator, then
-- Velmora Stems) with Velmora Bounce last on the master, in the format of VELMORA_FORMAT ("VST3" or
-- "LV2"), saved and closed.
ARDOUR.config ():set_hide_dummy_backend (false)
local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
backend:set_sample_rate (48000)
backend:set_buffer_size (1024)
assert (AudioEngine:start (false) == 0, "no audio engine")

local dir = os.getenv ("VELMORA_SESSION")
local format = os.getenv ("VELMORA_FORMAT") == "LV2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3
local s = create_session (dir, "check", 48000)
assert (s, "no session")

local count = tonumber (os.getenv ("VELMORA_TRACKS") or "3")
local tracks = s:new_audio_track (1, 2, nil, count, "Track", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)

for t in tracks:iter () do
	local noise = ARDOUR.LuaAPI.new_luaproc (s, "ACE Noise")
	assert (not noise:isnil (), "no noise generator")
	t:add_processor_by_index (noise, 0, nil, true)
	local stems = ARDOUR.LuaAPI.new_plugin (s, "Velmora Stems", format, "")
	assert (not stems:isnil (), "no Velmora Stems")
	t:add_processor_by_index (stems, -1, nil, true)
end

-- A look-ahead plug-in on the master, when asked for: Ardour then pre-rolls every export by its
-- latency.
if os.getenv ("VELMORA_LATENCY") == "1" then
	local delay = ARDOUR.LuaAPI.new_luaproc (s, "Velmora Check Latency")
	assert (not delay:isnil (), "no latency plug-in")
	s:master_out ():add_processor_by_index (delay, 0, nil, true)
end

local bounce = ARDOUR.LuaAPI.new_plugin (s, "Velmora Bounce", format, "")
assert (not bounce:isnil (), "no Velmora Bounce")
s:master_out ():add_processor_by_index (bounce, -1, nil, true)
s:save_state ("", false, false, false, false, false)
print ("created")
close_session ()
