ardour {
	["type"]    = "dsp",
	name        = "Velmora Check Latency",
	category    = "Utility",
	license     = "MIT",
	author      = "Velmora",
	description = [[Delays its input by a fixed latency and reports it, as a look-ahead plug-in does]]
}

local latency = 1776
local ring = {}
local at = 1

function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 2 } }
end

function dsp_latency ()
	return latency
end

function dsp_init (rate)
	for c = 1, 2 do
		ring[c] = {}
		for i = 1, latency do ring[c][i] = 0 end
	end
end

function dsp_run (ins, outs, n_samples)
	local start = at
	for c = 1, 2 do
		local i, o, r = ins[c]:array (), outs[c]:array (), ring[c]
		local p = start
		for s = 1, n_samples do
			local x = i[s]
			o[s] = r[p]
			r[p] = x
			p = p + 1
			if p > latency then p = 1 end
		end
		at = p
	end
end
