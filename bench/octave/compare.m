% Times the Octave peer and compares its trajectory with the engine's.
%   octave-cli compare.m ENGINE_CSV ENGINE_SECONDS OUT_JSON
args = argv();
engine = dlmread(args{1}, ',', 1, 0);
engine_seconds = str2double(args{2});
[t, z, seconds] = tracking_ode45(3);
% Octave's fastest run, against the engine's median one: the peer gets the better chance.
octave_seconds = min(seconds);
assert(numel(t), rows(engine));
difference = max(max(abs(z(:, 2:3) - engine(:, 3:4))));
out = fopen(args{3}, 'w');
fprintf(out, '{"octave_seconds": %.6g, "engine_seconds": %.6g, "max_difference_m": %.6g}\n', ...
        octave_seconds, engine_seconds, difference);
fclose(out);
printf('octave ode45: %.3f s a run, engine %.4f s a run, largest difference %.3g m\n', ...
       octave_seconds, engine_seconds, difference);
