-- Foreign keys of the builder's dictionary.
do $$
declare
    k record;
begin
    for k in
        select *
          from (values
            ('ds.t_component_props'::regclass, 't_component_props_component_fk',
             'foreign key (id_component) references ds.t_components (id) on delete cascade'),
            ('ds.t_component_props'::regclass, 't_component_props_property_fk',
             'foreign key (id_property) references ds.t_properties (id)'),
            ('ds.t_comp_prop_dep'::regclass, 't_comp_prop_dep_comp_prop_fk',
             'foreign key (id_comp_prop) references ds.t_component_props (id) on delete cascade'),
            ('ds.t_comp_prop_dep'::regclass, 't_comp_prop_dep_property_fk',
             'foreign key (depending_on_prop_id) references ds.t_properties (id) on delete cascade'),
            ('ds.t_properties'::regclass, 't_properties_display_group_fk',
             'foreign key (display_group_id) references ds.t_display_groups (id) on delete set null'),
            ('ds.t_propertie_lov_values'::regclass, 't_propertie_lov_values_property_fk',
             'foreign key (id_property) references ds.t_properties (id) on delete cascade')
          ) as v(tab, name, def)
    loop
        if not exists (
            select 1 from pg_constraint c
             where c.conrelid = k.tab and c.conname = k.name
        ) then
            execute format('alter table %s add constraint %I %s deferrable initially immediate',
                           k.tab, k.name, k.def);
        end if;
    end loop;
end
$$;
